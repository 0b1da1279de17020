"""Memory: resident size after 1e4 and 1e5 calls of each cheap path, error paths included.

Usage: python fuzz/memory.py [limit KiB]    (`make memory`; MEMORY_LIMIT_KIB, default 32)

Each path is warmed up, then called 1e4 times and 1e5 times more; the resident set size
(VmRSS) is read after each stretch, once the garbage collector has run. A leak of even one small
object per call grows it by megabytes over 1e5 calls; so the growth over the 1e5 calls must stay
within the limit (allocator noise is a few KiB). The error paths raise tesmar errors carrying a
cause (the OpenSSL reason, the UnicodeDecodeError, the adapter's failure), which are dropped each
time. Prints one line per path and fails if any grew.
"""
import base64
import gc
import os
import pathlib
import sys

KEYS = pathlib.Path(__file__).resolve().parent / "keys"
WARM, FIRST, SECOND = 1000, 10_000, 100_000


def rss_kib():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


def paths():
    from tesmar import cli
    from tesmar._internal import keys
    from tesmar.aes import core as aes
    from tesmar.hybrid import core as hybrid
    from tesmar.password import core as password
    from tesmar.quantum import core as quantum
    from tesmar.rsa import core as rsa

    key = base64.b64encode(bytes(range(32))).decode()
    envelope = aes.encrypt_bytes(b"memory check", key)
    tampered = envelope[:-1] + bytes([envelope[-1] ^ 1])
    not_utf8 = base64.b64encode(aes.encrypt_bytes(b"\xff\xfe", key)).decode()
    public = (KEYS / "rsa_public.pem").read_text()
    record = password.hash_password("pw", 1)
    ml_public = (KEYS / "signature_1_0.pub").read_bytes()
    gen8 = (KEYS / "quantum_8.key").read_bytes()

    def raises(call):
        def run():
            try:
                call()
            except Exception:  # noqa: BLE001 - the error path is what is measured
                return
            raise AssertionError("an error path returned")
        return run

    return {
        "convert_key (raw key)": lambda: keys.convert_key(key),
        "_try_base64 (invalid)": lambda: keys._try_base64("not base64!"),
        "aes encrypt+decrypt": lambda: aes.decrypt_bytes(aes.encrypt_bytes(b"data", key), key),
        "aes decrypt, tampered": raises(lambda: aes.decrypt_bytes(tampered, key)),
        "aes decrypt_str, bad Base64": raises(lambda: aes.decrypt_str("@@@@", key)),
        "aes decrypt_str, not UTF-8 (cause)": raises(lambda: aes.decrypt_str(not_utf8, key)),
        "rsa _load_public": lambda: rsa._load_public(public),
        "rsa _load_private, bad PEM (cause)": raises(lambda: rsa._load_private("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")),
        "rsa verify, short signature": lambda: rsa.verify_bytes(b"d", b"\x00" * 10, public),
        "hybrid decrypt_auto, short blob": raises(lambda: hybrid.decrypt_auto(b"\x00" * 40, "not a key")),
        "password needs_rehash": lambda: password.needs_rehash(record),
        "password verify, garbage record": lambda: password.verify_password("pw", "{not json"),
        "password verify (1 iteration)": lambda: password.verify_password("pw", record),
        "quantum verify, short signature": lambda: quantum.verify(b"d", b"\x00" * 10, ml_public),
        "quantum decrypt, bad header": raises(lambda: quantum.decrypt(b"\x00" * 80, b"\x09\x00" + bytes(40), b"\x00" * 40)),
        "quantum decrypt, short secret": raises(lambda: quantum.decrypt(b"\x00" * 80, gen8, b"\x00" * 8)),
        "quantum encrypt, bad key (cause)": raises(lambda: quantum.encrypt("m", b"\x08\x00" + bytes(40))),
        "inspect _describe": lambda: cli._describe(envelope, len(envelope)),
    }


def run(fn, n):
    for _ in range(n):
        fn()
    gc.collect()
    return rss_kib()


def main(argv):
    limit = int(argv[0]) if argv else int(os.environ.get("MEMORY_LIMIT_KIB", "32"))
    grown = []
    print(f"{'path':<38} {'RSS after 1e4':>14} {'after 1e5':>10} {'growth':>8}")
    for name, fn in paths().items():
        run(fn, WARM)
        first = run(fn, FIRST)
        second = run(fn, SECOND)
        growth = second - first
        print(f"{name:<38} {first:>11} KiB {second:>6} KiB {growth:>4} KiB", flush=True)
        if growth > limit:
            grown.append(name)
    if grown:
        print(f"GREW by more than {limit} KiB over 1e5 calls: {', '.join(grown)}")
        return 1
    print(f"flat: no path grew by more than {limit} KiB over 1e5 calls")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
