// The painter object, its value-range event and the colour scale.
