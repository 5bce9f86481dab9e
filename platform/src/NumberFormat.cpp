// The general and fixed-point number formats.
