# Client side of the web server test: raw HTTP/1.1 over sockets, one check a line.
import socket, sys

host, port = sys.argv[1], int(sys.argv[2])

def req(data, body=b"", read_all=True):
    s = socket.create_connection((host, port), timeout=30)
    s.sendall(data + body)
    out = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        out += chunk
    s.close()
    head, _, payload = out.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head else 0
    return status, head.decode("latin-1"), payload

def post(path, body=b"", extra=""):
    return req(("POST %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: %d\r\n%s\r\n" % (path, len(body), extra)).encode(), body)

def get(path, method="GET"):
    return req(("%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % (method, path)).encode())

def check(name, cond):
    print("%s %s" % ("ok" if cond else "FAIL", name))

st, h, b = get("/index.html"); check("get file", st == 200 and b == b"<p>hi</p>" and "text/html" in h)
st, h, b = get("/index.html", "HEAD"); check("head file", st == 200 and b == b"" and "Content-Length: 9" in h)
st, h, b = get("/"); check("index", st == 200 and b == b"<p>hi</p>")
st, h, b = get("/app.js"); check("mime", st == 200 and "application/javascript" in h)
st, h, b = get("/missing.html"); check("404", st == 404 and b"404" in b)
st, h, b = get("/5/../index.html"); check("dotdot", st == 403)
st, h, b = get("/index.html%00.js"); check("nul", st == 403)
st, h, b = get("/5/proxy/index.html"); check("proxy", st == 200 and b == b"<p>hi</p>")
st, h, b = post("/Beat.w", b"{\"a\":1}\x00junk"); check("post dispatched", st == 200 and b == b"len=7")
st, h, b = post("/index.html/Beat.w", b"x"); check("post no file", st == 200 and b == b"len=1")
st, h, b = post("/index.html"); check("post unmatched", st == 404 and b"{" not in b and "text/html" in h)
st, h, b = req(b"POST /Beat.w HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); check("411 none", st == 411)
st, h, b = req(b"POST /Beat.w HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n"); check("411 chunked", st == 411)
big = 64 * 1024 * 1024
st, h, b = post("/Beat.w", b"a" * big); check("64 MiB", st == 200 and b == ("len=%d" % big).encode())
# One byte over: answered 403 before any body is sent, then closed.
s = socket.create_connection((host, port), timeout=30)
s.sendall(("POST /Beat.w HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (big + 1)).encode())
out = b""
while True:
    c = s.recv(65536)
    if not c:
        break
    out += c
s.close()
check("64 MiB + 1", out.startswith(b"HTTP/1.1 403"))
