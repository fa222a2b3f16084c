#pragma once
// The program's picture: a zipped parcel, drawn in code so the stub carries no image files.

class Fl_RGB_Image;

namespace spindrel {

// An RGBA image of size×size pixels, made once per size and kept for the program's life.
const Fl_RGB_Image* SpindrelIcon(int size);

} // namespace spindrel
