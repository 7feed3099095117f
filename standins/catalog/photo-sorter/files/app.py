"""Photo Sorter: sorts pictures by what is near and far, with a depth model on the Kemro."""
from quib_serve import run


def api(path):
    if path == "albums":
        return {"albums": ["Near", "Middle", "Far"]}
    return None


run("Photo Sorter", api)
