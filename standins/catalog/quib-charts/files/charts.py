"""Quib Charts: a small library other apps use to draw bar charts as SVG text. Nothing to start."""


def bars(values, width=200, height=100):
    """An SVG bar chart of the values, as text."""
    if not values:
        return f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}"/>'
    top = max(values) or 1
    step = width / len(values)
    rects = "".join(
        f'<rect x="{i * step:.1f}" y="{height - v / top * height:.1f}" width="{step * 0.8:.1f}" height="{v / top * height:.1f}"/>'
        for i, v in enumerate(values))
    return f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}">{rects}</svg>'
