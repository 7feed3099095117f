"""Weather Desk: a made-up forecast for today, served on this computer."""
import datetime

from quib_serve import run


def api(path):
    if path == "weather":
        today = datetime.date.today()
        return {"town": "Linz", "days": [
            {"date": (today + datetime.timedelta(days=i)).isoformat(), "sky": sky, "high": high}
            for i, (sky, high) in enumerate([("sunny", 21), ("cloudy", 18), ("rain", 15)])]}
    return None


run("Weather Desk", api)
