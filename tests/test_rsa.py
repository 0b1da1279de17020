import asyncio
import base64
import inspect
import subprocess
import sys
import threading

import pytest
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

import emulation
import tesmar
import tesmar.sync
from tesmar.errors import DecryptionError, EncryptionError, InvalidInputError, SignatureError, TesmarError
from tesmar.rsa import core

OAEP = padding.OAEP(mgf=padding.MGF1(hashes.SHA256()), algorithm=hashes.SHA256(), label=None)
PUB_PREFIX = "Invalid RSA public key PEM: "
PRIV_PREFIX = "Invalid RSA private key PEM: "


def pss(salt):
    return padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=salt)


def pems(key, fmt=serialization.PrivateFormat.PKCS8, pub_fmt=serialization.PublicFormat.SubjectPublicKeyInfo):
    private = key.private_bytes(serialization.Encoding.PEM, fmt, serialization.NoEncryption()).decode()
    public = key.public_key().public_bytes(serialization.Encoding.PEM, pub_fmt).decode()
    return private, public


def pyca_private(pem):
    return serialization.load_pem_private_key(pem.encode(), None, unsafe_skip_rsa_key_validation=True)


@pytest.fixture(scope="module")
def other_keys():
    return emulation.pem_pair("rsa-other") or pems(rsa.generate_private_key(65537, 4096))


@pytest.fixture(scope="module")
def small_keys():
    return pems(rsa.generate_private_key(65537, 2048))


@pytest.fixture(scope="module")
def ec_keys():
    return pems(ec.generate_private_key(ec.SECP256R1()))


# ---- Keys and PEM


def test_new_key_pair_text_and_parameters(rsa_keys):
    private_pem, public_pem = rsa_keys
    assert private_pem.startswith("-----BEGIN PRIVATE KEY-----\n")
    assert private_pem.endswith("-----END PRIVATE KEY-----\n")
    assert public_pem.startswith("-----BEGIN PUBLIC KEY-----\n")
    assert public_pem.endswith("-----END PUBLIC KEY-----\n")
    for pem in rsa_keys:
        body = pem.splitlines()[1:-1]
        assert all(len(line) == 64 for line in body[:-1]) and 0 < len(body[-1]) <= 64
    key = serialization.load_pem_private_key(private_pem.encode(), None)  # full validation
    assert key.key_size == core.KEY_SIZE == 4096
    assert key.private_numbers().public_numbers.e == core.PUBLIC_EXPONENT == 65537
    assert key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo
    ).decode() == public_pem
    assert core._load_private(private_pem).key_size == core._load_public(public_pem).key_size == 4096


@pytest.mark.keygen
def test_key_generation_runs_on_four_threads_at_once():
    results = [None] * 4

    def generate(i):
        results[i] = core.new_key_pair()

    threads = [threading.Thread(target=generate, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r is not None for r in results)
    assert len({private for private, _ in results}) == 4
    assert len({public for _, public in results}) == 4


@pytest.mark.parametrize(
    "fmt, pub_fmt",
    [
        (serialization.PrivateFormat.PKCS8, serialization.PublicFormat.SubjectPublicKeyInfo),
        (serialization.PrivateFormat.TraditionalOpenSSL, serialization.PublicFormat.PKCS1),
    ],
)
def test_loaders_accept_pkcs8_pkcs1_and_spki_alike(small_keys, fmt, pub_fmt):
    key = pyca_private(small_keys[0])
    private_pem, public_pem = pems(key, fmt, pub_fmt)
    assert core._load_private(private_pem).key_type == "RSA"
    assert core._load_public(public_pem).key_size == 2048
    # Keys in either form work alike in the operations.
    assert core._decrypt_oaep(core._encrypt_oaep(b"m", public_pem), small_keys[0]) == b"m"
    assert core.verify_bytes(b"m", core.sign_bytes(b"m", private_pem), small_keys[1])


def test_uncommon_encodings_are_left_to_the_library(rsa_keys):
    # rsaEncryption with its parameters left out (some encoders omit the NULL).
    der = base64.b64decode("".join(rsa_keys[1].splitlines()[1:-1]))
    body = der[4:].replace(bytes.fromhex("300d06092a864886f70d0101010500"), bytes.fromhex("300b06092a864886f70d010101"))
    spki = b"\x30\x82" + len(body).to_bytes(2, "big") + body
    pem = "-----BEGIN PUBLIC KEY-----\n" + base64.encodebytes(spki).decode() + "-----END PUBLIC KEY-----\n"
    assert core._load_public(pem).key_size == 4096
    assert core._decrypt_oaep(core._encrypt_oaep(b"m", pem), rsa_keys[0]) == b"m"
    cut = "-----BEGIN PUBLIC KEY-----\n" + base64.encodebytes(spki[:-9]).decode() + "-----END PUBLIC KEY-----\n"
    with pytest.raises(InvalidInputError, match="^Invalid RSA public key PEM: malformed"):
        core._load_public(cut)


def test_blocks_must_hold_what_their_label_says(small_keys):
    key = pyca_private(small_keys[0])
    pkcs1_public = pems(key, pub_fmt=serialization.PublicFormat.PKCS1)[1]
    pkcs1_private = pems(key, serialization.PrivateFormat.TraditionalOpenSSL)[0]
    with pytest.raises(InvalidInputError, match="^Invalid RSA public key PEM: malformed"):
        core._load_public(pkcs1_public.replace("RSA PUBLIC KEY", "PUBLIC KEY"))
    with pytest.raises(InvalidInputError, match="^Invalid RSA private key PEM: malformed"):
        core._load_private(pkcs1_private.replace("RSA PRIVATE KEY", "PRIVATE KEY"))


def test_loaders_accept_keys_of_other_types(ec_keys):
    private, public = core._load_private(ec_keys[0]), core._load_public(ec_keys[1])
    assert (private.key_type, public.key_type) == ("EC", "EC")
    assert "EC" in repr(private) and "PrivateKey" in repr(private)
    # Traditional EC keys load too (an "EC PRIVATE KEY" block).
    traditional = pems(pyca_private(ec_keys[0]), serialization.PrivateFormat.TraditionalOpenSSL)[0]
    assert core._load_private(traditional).key_type == "EC"


def rewrap(pem, width):
    lines = pem.splitlines()
    body = "".join(lines[1:-1])
    return "\n".join([lines[0]] + [body[i:i + width] for i in range(0, len(body), width)] + [lines[-1]]) + "\n"


PEM_VARIANTS = {
    "CRLF": lambda p: p.replace("\n", "\r\n"),
    "no final line feed": lambda p: p.rstrip("\n"),
    "76-character lines": lambda p: rewrap(p, 76),
    "text around": lambda p: "comment\n" + p + "trailing text\n",
    "other block first": lambda p: "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + p,
}


@pytest.mark.parametrize("variant", PEM_VARIANTS)
def test_pem_text_in_other_layouts_loads_alike(rsa_keys, variant):
    private_pem, public_pem = rsa_keys
    change = PEM_VARIANTS[variant]
    block = core._encrypt_oaep(b"m", change(public_pem))
    assert core._decrypt_oaep(block, change(private_pem)) == b"m"


@pytest.mark.parametrize("change", [
    lambda p: p.replace("-----END PUBLIC KEY-----", "-----END PRIVATE KEY-----"),
    lambda p: p[:-10],
    lambda p: p.replace("\n", "\n\n", 3),
    lambda p: p.replace("\n-----END", "\n\n-----END"),
    lambda p: p[:40] + "*" + p[41:],
])
def test_damaged_pem_text_is_refused(rsa_keys, change):
    with pytest.raises(InvalidInputError, match="^Invalid RSA public key PEM: "):
        core._load_public(change(rsa_keys[1]))


ENCRYPTION = serialization.BestAvailableEncryption(b"secret")


def bad_private_texts(keys):
    private, public = keys
    key = pyca_private(private)
    der_body = "".join(private.splitlines()[1:-1])
    return {
        "public key": public,
        "empty": "",
        "not PEM": "hello",
        "non-ASCII": private.replace("-----END", "é-----END"),
        "bytes": private.encode(),
        "None": None,
        "bad Base64": private.replace(der_body[100:104], "!!!!"),
        "truncated DER": "-----BEGIN PRIVATE KEY-----\n" + der_body[:200] + "\n-----END PRIVATE KEY-----\n",
        "encrypted PKCS#8": key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, ENCRYPTION
        ).decode(),
        "encrypted traditional": key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL, ENCRYPTION
        ).decode(),
    }


@pytest.mark.parametrize(
    "case", ["public key", "empty", "not PEM", "non-ASCII", "bytes", "None", "bad Base64", "truncated DER",
             "encrypted PKCS#8", "encrypted traditional"]
)
def test_private_loader_failures_are_invalid_input_with_cause(small_keys, case):
    text = bad_private_texts(small_keys)[case]
    with pytest.raises(InvalidInputError) as info:
        core._load_private(text)
    err = info.value
    assert str(err).startswith(PRIV_PREFIX) and len(str(err)) > len(PRIV_PREFIX)
    assert err.__cause__ is not None and err.__suppress_context__
    assert str(err) == PRIV_PREFIX + str(err.__cause__)
    if case == "non-ASCII":
        assert isinstance(err.__cause__, UnicodeEncodeError)
    if case.startswith("encrypted"):
        assert "encrypted" in str(err)


@pytest.mark.parametrize("case", ["private key", "empty", "not PEM", "non-ASCII", "bytes"])
def test_public_loader_failures_are_invalid_input_with_cause(small_keys, case):
    private, public = small_keys
    text = {"private key": private, "empty": "", "not PEM": "-----BEGIN PUBLIC KEY-----\nAAAA",
            "non-ASCII": "ü" + public, "bytes": public.encode()}[case]
    with pytest.raises(InvalidInputError) as info:
        core._load_public(text)
    assert str(info.value) == PUB_PREFIX + str(info.value.__cause__)


def test_padding_parameter_objects_are_immutable_descriptions():
    oaep = core._OAEP
    assert (oaep.mgf, oaep.mgf_hash, oaep.algorithm, oaep.label) == ("MGF1", "SHA256", "SHA256", b"")
    assert repr(oaep) == "OAEP(mgf=MGF1(SHA256), algorithm=SHA256, label=b'')"
    first, second = core._pss(), core._pss()
    assert first is not second and first == second
    assert (first.mgf, first.mgf_hash, first.salt_length) == ("MGF1", "SHA256", 32)
    assert repr(first) == "PSS(mgf=MGF1(SHA256), salt_length=32)"
    for obj, attr in [(oaep, "label"), (oaep, "algorithm"), (first, "salt_length"), (first, "other")]:
        with pytest.raises(AttributeError):
            setattr(obj, attr, 0)
    with pytest.raises(TypeError):
        type(oaep)()


def test_signatures_and_annotations():
    sig = inspect.signature
    assert str(sig(core.new_key_pair)) == "() -> 'tuple[str, str]'"
    assert str(sig(core._load_public)) == "(public_pem: 'str')"
    assert str(sig(core._pss)) == "() -> 'padding.PSS'"
    assert str(sig(core.verify_bytes)) == "(data: 'bytes', signature: 'bytes', public_pem: 'str') -> 'bool'"
    assert str(sig(core.verify_str)) == "(plaintext: 'str', signature_b64: 'str', public_pem: 'str') -> 'bool'"


# ---- OAEP blocks


@pytest.mark.parametrize("size", [0, 1, 446])
def test_oaep_blocks_interoperate_with_pyca_both_ways(rsa_keys, size):
    private_pem, public_pem = rsa_keys
    data = bytes(range(256)) * 2
    data = data[:size]
    block = core._encrypt_oaep(data, public_pem)
    assert len(block) == 512
    assert pyca_private(private_pem).decrypt(block, OAEP) == data
    foreign = pyca_private(private_pem).public_key().encrypt(data, OAEP)
    assert core._decrypt_oaep(foreign, private_pem) == data
    assert core._encrypt_oaep(data, public_pem) != block


def test_oaep_size_limit_comes_before_the_key_text(rsa_keys):
    for key in ["not a key", rsa_keys[1]]:
        with pytest.raises(InvalidInputError) as info:
            core._encrypt_oaep(b"x" * 447, key)
        assert str(info.value) == "Data too large for a direct RSA-OAEP block (447 > 446 bytes)"
        assert info.value.__cause__ is None


def test_oaep_failures_of_the_primitive_are_wrapped(rsa_keys, other_keys, small_keys, ec_keys):
    block = core._encrypt_oaep(b"secret", rsa_keys[1])
    tampered = bytearray(block)
    tampered[100] ^= 1
    for blob, key in [(block, other_keys[0]), (bytes(tampered), rsa_keys[0]), (b"", rsa_keys[0]),
                      (block[:-1], rsa_keys[0]), (block + b"\0", rsa_keys[0]), (block, ec_keys[0])]:
        with pytest.raises(DecryptionError) as info:
            core._decrypt_oaep(blob, key)
        assert str(info.value).startswith("RSA decryption failed: ")
        assert str(info.value) == "RSA decryption failed: " + str(info.value.__cause__)
    for data, key in [(b"x" * 300, small_keys[1]), (b"x", ec_keys[1])]:
        with pytest.raises(EncryptionError) as info:
            core._encrypt_oaep(data, key)
        assert str(info.value) == "RSA encryption failed: " + str(info.value.__cause__)


def test_loader_errors_pass_unwrapped_through_every_operation(rsa_keys):
    bad = "not a key"
    calls = [
        lambda: core._encrypt_oaep(b"x", bad),
        lambda: core._decrypt_oaep(b"x", bad),
        lambda: core.sign_bytes(b"x", bad),
        lambda: core.verify_bytes(b"x", b"sig", bad),
        lambda: core.sign_str("x", bad),
        lambda: core.verify_str("x", "AAAA", bad),
        lambda: core.encrypt_bytes(b"x", bad),
        lambda: core.encrypt_bytes(b"x" * 1000, bad),
        lambda: core.decrypt_bytes(b"x", bad),
        lambda: core.encrypt_str("x", bad),
        lambda: core.decrypt_str("AAAA", bad),
    ]
    for call in calls:
        with pytest.raises(InvalidInputError) as info:
            call()
        assert type(info.value) is InvalidInputError
        assert str(info.value).startswith(("Invalid RSA public key PEM: ", "Invalid RSA private key PEM: "))


def test_arguments_that_are_not_bytes(rsa_keys):
    private_pem, public_pem = rsa_keys
    with pytest.raises(TypeError):
        core._encrypt_oaep(None, public_pem)  # no length to test
    with pytest.raises(EncryptionError) as info:
        core._encrypt_oaep("text", public_pem)
    assert isinstance(info.value.__cause__, TypeError)
    with pytest.raises(SignatureError) as info:
        core.sign_bytes("text", private_pem)
    assert isinstance(info.value.__cause__, TypeError)
    # Buffers other than bytes work as bytes do.
    block = core._encrypt_oaep(bytearray(b"abc"), public_pem)
    assert core._decrypt_oaep(memoryview(block), private_pem) == b"abc"


# ---- Signatures


def test_signatures_interoperate_with_pyca(rsa_keys):
    private_pem, public_pem = rsa_keys
    key = pyca_private(private_pem)
    data = b"x" * 1024
    signature = core.sign_bytes(data, private_pem)
    assert len(signature) == 512 and signature != core.sign_bytes(data, private_pem)
    key.public_key().verify(signature, data, pss(32), hashes.SHA256())
    with pytest.raises(Exception):
        key.public_key().verify(signature, data, pss(64), hashes.SHA256())
    assert core.verify_bytes(data, key.sign(data, pss(32), hashes.SHA256()), public_pem) is True
    assert core.verify_bytes(data, key.sign(data, pss(padding.PSS.DIGEST_LENGTH), hashes.SHA256()), public_pem)
    # Another salt length is another signature scheme: refused, not an error.
    assert core.verify_bytes(data, key.sign(data, pss(64), hashes.SHA256()), public_pem) is False


def test_verification_answers_false_for_mismatches(rsa_keys, other_keys):
    private_pem, public_pem = rsa_keys
    signature = core.sign_bytes(b"data", private_pem)
    assert core.verify_bytes(b"data", signature, public_pem) is True
    for data, sig, key in [(b"datA", signature, public_pem), (b"data", signature[:-1], public_pem),
                           (b"data", signature + b"\0", public_pem), (b"data", b"", public_pem),
                           (b"data", signature, other_keys[1]), (b"data", bytes(512), public_pem)]:
        assert core.verify_bytes(data, sig, key) is False


def test_verification_raises_for_problems_outside_the_signature(rsa_keys, ec_keys):
    private_pem, public_pem = rsa_keys
    signature = core.sign_bytes(b"data", private_pem)
    with pytest.raises(TypeError):
        core.verify_bytes(b"data", "not bytes", public_pem)
    with pytest.raises(Exception) as info:
        core.verify_bytes(b"data", signature, ec_keys[1])
    assert not isinstance(info.value, TesmarError)
    with pytest.raises(SignatureError) as info:
        core.sign_bytes(b"data", ec_keys[0])
    assert str(info.value).startswith("RSA signing failed: ") and info.value.__cause__ is not None


def test_a_private_key_whose_parts_do_not_fit_refuses_to_sign():
    # Keys are not validated when loaded; a damaged one must not yield a signature that fails later.
    good = rsa.generate_private_key(65537, 2048).private_numbers()
    damaged = rsa.RSAPrivateNumbers(
        p=good.p, q=good.q, d=good.d ^ 2, dmp1=good.dmp1 ^ 2, dmq1=good.dmq1, iqmp=good.iqmp,
        public_numbers=good.public_numbers,
    ).private_key(unsafe_skip_rsa_key_validation=True)
    pem = damaged.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()
    ).decode()
    with pytest.raises(SignatureError) as info:
        core.sign_bytes(b"data", pem)
    assert str(info.value).startswith("RSA signing failed: ") and isinstance(info.value.__cause__, ValueError)


def test_empty_data_and_text_are_signed(rsa_keys):
    private_pem, public_pem = rsa_keys
    signature = core.sign_bytes(b"", private_pem)
    assert len(signature) == 512 and core.verify_bytes(b"", signature, public_pem)
    text_sig = core.sign_str("", private_pem)
    assert core.verify_str("", text_sig, public_pem)
    assert core.verify_bytes(b"", base64.b64decode(text_sig), public_pem)


def test_text_signatures(rsa_keys):
    private_pem, public_pem = rsa_keys
    signature = core.sign_str("grüße ✓", private_pem)
    assert core.verify_bytes("grüße ✓".encode(), base64.b64decode(signature), public_pem)
    assert core.verify_str("grüße ✓", signature, public_pem) is True
    assert core.verify_str("grüße", signature, public_pem) is False
    # Signature text that is not strict Base64 is a mismatch, decided before the key text is read.
    for bad in [signature + "\n", signature.replace("+", "-"), "abc", signature[:-4] + "A==="]:
        assert core.verify_str("grüße ✓", bad, "not a key") is False
    with pytest.raises(InvalidInputError):
        core.verify_str("grüße ✓", signature, "not a key")


# ---- Data of any size


@pytest.mark.parametrize("size, expected", [(1, 512), (446, 512), (447, 544 + 447), (5000, 544 + 5000)])
def test_encrypt_bytes_switches_to_the_envelope_above_446_bytes(rsa_keys, size, expected):
    private_pem, public_pem = rsa_keys
    data = bytes(i % 251 for i in range(size))
    blob = core.encrypt_bytes(data, public_pem)
    assert len(blob) == expected
    assert (len(blob) == 512) == (size <= core.MAX_OAEP_PLAINTEXT)
    if size > 446:
        assert blob[:4] == b"\x00\x02\x00\x00"
    else:
        assert pyca_private(private_pem).decrypt(blob, OAEP) == data
    assert core.decrypt_bytes(blob, private_pem) == data


@pytest.mark.parametrize("empty", [b"", None, bytearray(), 0])
def test_empty_data_is_refused_before_the_key_text(empty):
    with pytest.raises(InvalidInputError, match="^Data cannot be empty$"):
        core.encrypt_bytes(empty, "not a key")


def test_keys_of_other_sizes(small_keys):
    private_pem, public_pem = small_keys
    with pytest.raises(EncryptionError, match="^RSA encryption failed: "):
        core.encrypt_bytes(b"x" * 300, public_pem)
    blob = core.encrypt_bytes(b"x" * 600, public_pem)
    assert blob[:4] == (256).to_bytes(4, "little") and len(blob) == 4 + 256 + 28 + 600
    # Only 512-byte wrapped keys are recognised: this blob is taken for a bare OAEP block.
    with pytest.raises(DecryptionError, match="^RSA decryption failed: "):
        core.decrypt_bytes(blob, private_pem)
    assert core.decrypt_bytes(core.encrypt_bytes(b"x" * 100, public_pem), private_pem) == b"x" * 100


def test_decrypt_bytes_failures(rsa_keys, other_keys):
    private_pem, public_pem = rsa_keys
    with pytest.raises(DecryptionError, match="^RSA decryption failed: "):
        core.decrypt_bytes(b"", private_pem)
    with pytest.raises(DecryptionError, match="^RSA decryption failed: "):
        core.decrypt_bytes(core.encrypt_bytes(b"x", public_pem), other_keys[0])


@pytest.mark.parametrize("text", [" ", "é", "a" * 446, "ü" * 224, "ü" * 1000, "🙂" * 5000])
def test_text_round_trip(rsa_keys, text):
    private_pem, public_pem = rsa_keys
    ciphertext = core.encrypt_str(text, public_pem)
    assert core.decrypt_str(ciphertext, private_pem) == text
    assert core.decrypt_bytes(base64.b64decode(ciphertext), private_pem) == text.encode()


def test_text_failures(rsa_keys):
    private_pem, public_pem = rsa_keys
    with pytest.raises(InvalidInputError, match="^Plaintext cannot be empty$"):
        core.encrypt_str("", "not a key")
    good = core.encrypt_str("hello", public_pem)
    for bad in [good + "\n", " " + good, good.replace("+", "-").replace("/", "_") + "-", "abc"]:
        with pytest.raises(DecryptionError, match="^Ciphertext is not valid Base64$") as info:
            core.decrypt_str(bad, private_pem)
        assert info.value.__cause__ is not None
    with pytest.raises(DecryptionError, match="^RSA decryption failed: "):
        core.decrypt_str("", private_pem)
    not_utf8 = base64.b64encode(core.encrypt_bytes(b"\xff\xfe", public_pem)).decode()
    with pytest.raises(DecryptionError, match="^Decrypted data is not valid UTF-8$") as info:
        core.decrypt_str(not_utf8, private_pem)
    assert isinstance(info.value.__cause__, UnicodeDecodeError)


@pytest.mark.parametrize("module", ["rsa", "hybrid"])
@pytest.mark.parametrize("value", [0x41, 0xFF])
def test_one_byte_plaintexts_leave_shared_bytes_objects_alone(rsa_keys, module, value):
    # The interpreter shares one object per one-byte bytes value; wiping a decrypted copy must
    # never reach it.
    private_pem, public_pem = rsa_keys
    decrypt_str = getattr(tesmar, module).core.decrypt_str
    text = base64.b64encode(core._encrypt_oaep(bytes([value]), public_pem)).decode()
    if value < 0x80:
        assert decrypt_str(text, private_pem) == chr(value)
    else:
        with pytest.raises(DecryptionError, match="^Decrypted data is not valid UTF-8$"):
            decrypt_str(text, private_pem)
    assert list(bytes([value])) == [value]


def test_rsa_core_imports_the_hybrid_core_only_when_called(rsa_keys):
    # A fresh interpreter, where the hybrid core is dropped after the package has loaded.
    script = r"""
import sys
import tesmar.rsa.core as r, tesmar.hybrid.core as h, tesmar.aes.core as a
assert h.rsa_core is r and h.aes_core is a
assert not any(v is h for v in vars(r).values())
priv, pub = sys.stdin.read().split("\x00")
del sys.modules["tesmar.hybrid.core"]
r.encrypt_bytes(b"x" * 446, pub)
assert "tesmar.hybrid.core" not in sys.modules
blob = r.encrypt_bytes(b"x" * 447, pub)
assert "tesmar.hybrid.core" in sys.modules
del sys.modules["tesmar.hybrid.core"]
assert r.decrypt_bytes(blob, priv) == b"x" * 447
assert "tesmar.hybrid.core" in sys.modules
sys.modules["tesmar.hybrid.core"] = None
try:
    r.decrypt_bytes(blob, priv)
except ImportError:
    print("ok")
"""
    out = subprocess.run([sys.executable, "-c", script], input="\x00".join(rsa_keys), capture_output=True,
                         text=True, check=True)
    assert out.stdout.strip() == "ok", out.stderr


# ---- Coroutine functions and facade


def test_awaited_operations_run_together(rsa_keys):
    private_pem, public_pem = rsa_keys

    async def main():
        sealed, signature = await asyncio.gather(tesmar.rsa.encrypt("hi" * 300, public_pem),
                                                 tesmar.rsa.sign("hi", private_pem))
        return await asyncio.gather(tesmar.rsa.decrypt(sealed, private_pem),
                                    tesmar.rsa.verify("hi", signature, public_pem))

    assert asyncio.run(main()) == ["hi" * 300, True]
    with pytest.raises(InvalidInputError, match="^Data cannot be empty$"):
        asyncio.run(tesmar.rsa.encrypt_bytes(b"", public_pem))
