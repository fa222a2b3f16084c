#include <cstdio>

// Placeholder front end until the archive commands exist.
int main()
{
    std::puts("Keldor 3.0");
    return 0;
}
