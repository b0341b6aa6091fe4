// Bitmap caching of display nodes and scale-9 grids.
