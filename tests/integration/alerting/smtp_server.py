"""A loopback SMTP server for the mail tests, built on aiosmtpd.

Prints "PORT <n>" once it listens, appends one JSON line per login attempt and per
received mail to the events file, and stops by itself when its standard input closes
(the test ended or died) or its lifetime runs out.

CRAM-MD5 and DIGEST-MD5 are checked here with an independent computation: Python's hmac
for CRAM-MD5 and the formula of RFC 2831 for DIGEST-MD5.
"""

import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import logging
import os
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword

ALL_MECHANISMS = ["LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5"]


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--events", required=True)
    p.add_argument("--mode", choices=["plain", "starttls", "implicit"], default="starttls")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--mechanisms", default="LOGIN,PLAIN")
    p.add_argument("--login", default="farm@example.com")
    p.add_argument("--password", default="secret-pass")
    p.add_argument("--realm", default="farmtest")
    p.add_argument("--lifetime", type=float, default=60.0)
    return p.parse_args()


ARGS = parse_args()
# Refused handshakes and logins are what several tests are about; their tracebacks are noise.
logging.getLogger("mail.log").setLevel(logging.CRITICAL)
warnings.simplefilter("ignore")


def record(**event):
    with open(ARGS.events, "a", encoding="utf-8") as f:
        f.write(json.dumps(event) + "\n")


def md5_hex(data: bytes) -> str:
    return hashlib.md5(data).hexdigest()


def parse_directives(text: str) -> dict:
    result, i = {}, 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        name = text[i:eq].strip().lower()
        i = eq + 1
        if i < len(text) and text[i] == '"':
            end = text.index('"', i + 1)
            value = text[i + 1:end]
            i = end + 1
        else:
            end = text.find(",", i)
            end = len(text) if end < 0 else end
            value = text[i:end].strip()
            i = end
        result[name] = value
    return result


class Handler:
    async def handle_DATA(self, server, session, envelope):
        record(event="mail", mail_from=envelope.mail_from, rcpt=list(envelope.rcpt_tos),
               data_hex=envelope.original_content.hex())
        return "250 OK"

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s.%d@farmtest>" % (os.urandom(6).hex(), os.getpid())
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = answer.decode("latin-1").partition(" ")
        expected = hmac.new(ARGS.password.encode(), challenge.encode(), hashlib.md5).hexdigest()
        ok = login == ARGS.login and hmac.compare_digest(digest, expected)
        record(event="auth", mechanism="CRAM-MD5", ok=ok)
        return AuthResult(success=ok, handled=False)

    async def auth_DIGEST__MD5(self, server, args):
        nonce = base64.b64encode(os.urandom(12)).decode()
        challenge = 'nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % nonce
        if ARGS.realm:
            challenge = 'realm="%s",' % ARGS.realm + challenge
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        d = parse_directives(answer.decode("latin-1"))
        a1 = hashlib.md5(("%s:%s:%s" % (ARGS.login, ARGS.realm, ARGS.password)).encode()).digest()
        a1 += (":%s:%s" % (nonce, d.get("cnonce", ""))).encode()
        a2 = ("AUTHENTICATE:%s" % d.get("digest-uri", "")).encode()
        expected = md5_hex(("%s:%s:%s:%s:%s:%s" % (md5_hex(a1), nonce, d.get("nc", ""), d.get("cnonce", ""),
                                                 d.get("qop", ""), md5_hex(a2))).encode())
        ok = (d.get("username") == ARGS.login and d.get("nonce") == nonce and d.get("response") == expected
              and d.get("realm", "") == ARGS.realm and d.get("nc") == "00000001" and d.get("qop") == "auth"
              and len(d.get("cnonce", "")) >= 16 and d.get("charset") == "utf-8")
        record(event="auth", mechanism="DIGEST-MD5", ok=ok, digest_uri=d.get("digest-uri", ""))
        if not ok:
            return AuthResult(success=False, handled=False)
        a2_server = (":%s" % d["digest-uri"]).encode()
        rspauth = md5_hex(("%s:%s:%s:%s:%s:%s" % (md5_hex(a1), nonce, d["nc"], d["cnonce"], d["qop"],
                                                md5_hex(a2_server))).encode())
        final = await server.challenge_auth("rspauth=" + rspauth)
        return AuthResult(success=final == b"", handled=False)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login == ARGS.login.encode()
          and auth_data.password == ARGS.password.encode())
    record(event="auth", mechanism=mechanism, ok=ok)
    return AuthResult(success=ok, handled=False)


async def main():
    context = None
    if ARGS.mode != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
    offered = [m for m in ARGS.mechanisms.split(",") if m]
    excluded = [m for m in ALL_MECHANISMS if m not in offered]
    loop = asyncio.get_running_loop()

    def factory():
        return SMTP(Handler(), hostname="farmtest.local", authenticator=authenticator,
                    tls_context=context if ARGS.mode == "starttls" else None,
                    auth_require_tls=ARGS.mode != "implicit", auth_exclude_mechanism=excluded)

    server = await loop.create_server(factory, "127.0.0.1", 0,
                                      ssl=context if ARGS.mode == "implicit" else None)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    done = asyncio.Event()

    def watch_stdin():
        sys.stdin.buffer.read()
        loop.call_soon_threadsafe(done.set)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.call_later(ARGS.lifetime, done.set)
    await done.wait()
    server.close()


asyncio.run(main())
