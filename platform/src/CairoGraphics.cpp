// Drawing surfaces on Cairo: PNG raster and SVG.
