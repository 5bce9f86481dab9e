// Grey and speed-coloured velocity arrows.
