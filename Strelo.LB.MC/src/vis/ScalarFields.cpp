// Selection and evaluation of the scalar fields.
