// Opens one archive in the desktop program's window and reports how long it took until every
// row was listed and sorted, and the longest time the event loop went without a turn.

#include "ui/KeldorApp.h"
#include "ui/KeldorView.h"
#include "ui/MainFrame.h"
#include "operations/Workers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: keldor-gui-bench ARCHIVE\n");
        return 2;
    }
    QTemporaryDir settings; // never the user's own settings
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication application(argc, argv);
    const QString archive = QString::fromLocal8Bit(argv[1]);

    CKeldorApp keldor;
    if (!keldor.InitInstance({}, true, true))
        return 1;

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    qint64 started = -1;
    qint64 listed = -1;
    qint64 openMs = -1;
    qint64 longestListingGap = 0;
    int rowsListed = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (started >= 0) {
            longestGap = std::max(longestGap, now - last);
            // open_ms is what the Open call itself held this thread (the archive is read on
            // a worker); the turns after it show how opening and listing keep the window alive.
            if (last >= openMs)
                longestListingGap = std::max(longestListingGap, now - last);
        }
        last = now;
        if (started >= 0 && !IsAnyOperationRunning() && !keldor.Frame()->View()->IsBusy() &&
            keldor.Frame()->View()->Model().rowCount() > 0 &&
            !keldor.Frame()->IsProgressShown()) {
            listed = now - started;
            rowsListed = keldor.Frame()->View()->Model().rowCount();
            QApplication::quit();
        }
    });
    QTimer::singleShot(500, [&] {
        clock.start();
        last = 0;
        started = 0;
        tick.start();
        keldor.OpenDocument(archive);
        openMs = clock.elapsed();
    });
    QApplication::exec();
    std::printf("rows %d\nlisted_ms %lld\nlongest_gap_ms %lld\nopen_ms %lld\nlongest_listing_gap_ms %lld\n",
                rowsListed, static_cast<long long>(listed), static_cast<long long>(longestGap),
                static_cast<long long>(openMs), static_cast<long long>(longestListingGap));
    keldor.ExitInstance();
    return listed >= 0 ? 0 : 1;
}
