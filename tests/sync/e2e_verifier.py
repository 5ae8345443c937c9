#!/usr/bin/env python3
"""An independent reader and writer of the end-to-end payload, for the cross-check of the C++ one.

    e2e_verifier.py decrypt PASSPHRASE IN OUT   writes the plaintext of payload IN to OUT
    e2e_verifier.py encrypt PASSPHRASE IN OUT   writes a payload of plaintext IN to OUT

The passphrase is taken as UTF-8 bytes exactly as given. Exit status 1 when a payload does not
authenticate.
"""
import hashlib
import os
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

MAGIC = b"LUMARET1"
ITERATIONS = 100_000


def key_for(passphrase: bytes, salt: bytes) -> bytes:
    return hashlib.pbkdf2_hmac("sha256", passphrase, salt, ITERATIONS, 32)


def encrypt(passphrase: bytes, plaintext: bytes) -> bytes:
    salt, nonce = os.urandom(16), os.urandom(12)
    return MAGIC + salt + nonce + AESGCM(key_for(passphrase, salt)).encrypt(nonce, plaintext, None)


def decrypt(passphrase: bytes, payload: bytes) -> bytes:
    if payload[:8] != MAGIC:
        raise ValueError("not a payload")
    salt, nonce, sealed = payload[8:24], payload[24:36], payload[36:]
    return AESGCM(key_for(passphrase, salt)).decrypt(nonce, sealed, None)


def main() -> int:
    mode, passphrase, source, target = sys.argv[1], sys.argv[2].encode("utf-8"), sys.argv[3], sys.argv[4]
    with open(source, "rb") as f:
        data = f.read()
    try:
        out = encrypt(passphrase, data) if mode == "encrypt" else decrypt(passphrase, data)
    except (InvalidTag, ValueError) as error:
        print(f"refused: {error!r}", file=sys.stderr)
        return 1
    with open(target, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
