"""The engine's HTTP requests, to the stand-in site, the Kemro and the apps it starts.

Plain http, which is all the stand-ins speak, goes over a socket of its own: one request, then the
answer read to its end. urllib's client would cost every run that asks anything (the status poll's
health checks, every look of the model watch) about 20 ms and 7 MiB to import; it is loaded only for
an https address. The socket is _socket's own, the C module under the socket module: the socket
module would add a few milliseconds of building its enumerations to every such run. An answer is
taken as it comes: a redirect is an answer like any other.
"""

import _socket
import json

from quib import __version__

USER_AGENT = "quib-standin/" + __version__
WATCH_AGENT = USER_AGENT + " (watch)"


class Unreachable(Exception):
    pass


def http(method, url, *, key=None, body=None, timeout=10.0, agent=USER_AGENT):
    """One request; gives (status, body bytes). Raises Unreachable with the reason when no answer came."""
    headers = {"User-Agent": agent}
    data = b""
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    if key is not None:
        headers["Authorization"] = "Bearer " + key
    if url[:8].lower() == "https://":
        return _over_tls(method, url, headers, data if body is not None else None, timeout)
    try:
        host, port, target = _split(url)
        head = [f"{method} {target} HTTP/1.0", f"Host: {host}:{port}", "Connection: close"]
        head += [f"{name}: {value}" for name, value in headers.items()]
        if body is not None or method != "GET":
            head.append(f"Content-Length: {len(data)}")
        connection = _connect(host, port, timeout)
        try:
            connection.sendall(("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + data)
            return _answer(connection)
        finally:
            connection.close()
    except (OSError, ValueError) as e:
        raise Unreachable(str(e)) from None


def _connect(host, port, timeout):
    """A connected socket to the first of the host's addresses that takes the connection, each tried
    within `timeout` seconds (as socket.create_connection does)."""
    failure = None
    for family, kind, protocol, _, address in _socket.getaddrinfo(host, port, 0, _socket.SOCK_STREAM):
        connection = _socket.socket(family, kind, protocol)
        try:
            connection.settimeout(timeout)
            connection.connect(address)
            return connection
        except OSError as e:
            connection.close()
            failure = e
    raise failure or OSError(f"no address for {host}")


def answers(url, timeout=1.0):
    """Whether something answers at `url` (any status short of a server error)."""
    try:
        status, _ = http("GET", url, timeout=timeout)
    except Unreachable:
        return False
    return 200 <= status < 500


def _split(url):
    """(host, port, path and query) of a plain http address."""
    scheme, _, rest = url.partition("://")
    if scheme.lower() != "http" or not rest:
        raise ValueError(f"unknown url type: {url!r}")
    if any(ch <= " " or ch == "\x7f" for ch in url):
        raise ValueError(f"the address holds a space or a control character: {url!r}")
    ends = [at for at in (rest.find(mark) for mark in "/?#") if at >= 0]
    cut = min(ends) if ends else len(rest)
    authority, target = rest[:cut], rest[cut:].split("#", 1)[0]
    if not target.startswith("/"):
        target = "/" + target
    if authority.startswith("["):
        host, _, after = authority[1:].partition("]")
        port = after.removeprefix(":")
    else:
        host, _, port = authority.partition(":")
    if not host or (port and not port.isdigit()):
        raise ValueError(f"no host or a wrong port in {url!r}")
    return host, int(port) if port else 80, target


def _answer(connection):
    """(status, body) of the answer on `connection`, read to its end."""
    received = bytearray()
    while b"\r\n\r\n" not in received:
        piece = connection.recv(65536)
        if not piece:
            raise ConnectionError("the connection closed before an answer came")
        received += piece
    head, _, body = bytes(received).partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(None, 2)
    if len(parts) < 2 or not parts[0].startswith("HTTP/") or not parts[1].isdigit():
        raise ConnectionError(f"not an HTTP answer: {lines[0][:80]!r}")
    length = None
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length" and value.strip().isdigit():
            length = int(value.strip())
    rest = [body]
    held = len(body)
    while length is None or held < length:
        piece = connection.recv(65536)
        if not piece:
            if length is not None:
                raise ConnectionError(f"the answer ended after {held} of {length} bytes")
            break
        rest.append(piece)
        held += len(piece)
    data = b"".join(rest)
    return int(parts[1]), data[:length] if length is not None else data


def _over_tls(method, url, headers, data, timeout):
    import urllib.error
    import urllib.request
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    request = urllib.request.Request(url, data=data, method=method, headers=headers)
    try:
        with opener.open(request, timeout=timeout) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except (urllib.error.URLError, OSError, ValueError) as e:
        reason = getattr(e, "reason", e)
        raise Unreachable(str(reason)) from None
