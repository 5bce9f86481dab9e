"""Pictures returned by Engine.paint: the file's content, shown inline by Jupyter."""


class Png(bytes):
    """PNG bytes; write them with open(name, "wb").write(png)."""

    def _repr_png_(self):
        return bytes(self)


class Svg(str):
    """An SVG document."""

    def _repr_svg_(self):
        return str(self)
