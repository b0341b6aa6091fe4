// Shape elements: their records become edges and fill styles for the raster.
