"""The `tesmar` command line end to end, in subprocesses (a pseudo-terminal for the prompts)."""
import base64
import json
import os
import pty
import select
import shutil
import subprocess
import sys

import pytest
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from tesmar.aes import core as aes
from tesmar.hybrid import core as hybrid
from tesmar.password import core as password

# Every case starts the command line in fresh interpreters: seconds each under emulation.
pytestmark = pytest.mark.subprocesses

SUBCOMMANDS = ["keygen", "encrypt", "decrypt", "sign", "verify", "password", "inspect", "info"]
KEY = "cli key text"
CHUNK = ["--chunk-size", "4096"]
BIG = 70_000  # past the files functions' head, so the chunked path runs
OPENSSL = shutil.which("openssl")
needs_openssl = pytest.mark.skipif(OPENSSL is None, reason="the openssl command line tool is not installed")


def tesmar_package_spec():
    import tesmar as package

    return package.__spec__.submodule_search_locations


def quantum_available():
    from tesmar.errors import QuantumOperationError
    from tesmar.quantum import _oqs

    try:
        _oqs._oqs()
    except QuantumOperationError:
        return False
    return True


needs_liboqs = pytest.mark.skipif(not quantum_available(), reason="no liboqs (nor its test stand-in) can be loaded")


# What the console script runs (`python -m tesmar` needs the installed package layout; see below).
CLI = [sys.executable, "-c", "import sys; from tesmar.cli import main; sys.exit(main())"]


def tesmar(*args, input=b"", env=None, cwd=None):
    """Runs the command line with args; returns (status, stdout bytes, stderr text)."""
    full_env = {**os.environ, **(env or {})}
    out = subprocess.run([*CLI, *map(str, args)], input=input, capture_output=True,
                         env=full_env, cwd=cwd, timeout=120)
    stderr = out.stderr.decode()
    assert "Traceback" not in stderr, stderr
    return out.returncode, out.stdout, stderr


def tesmar_pty(args, answers, timeout=30, env=None):
    """Runs the command on a pseudo-terminal, typing each answer after a prompt ending in ': '."""
    pid, fd = pty.fork()
    if pid == 0:  # the child: the terminal is its controlling terminal
        os.execve(sys.executable, [*CLI, *map(str, args)], {**os.environ, **(env or {})})
    seen = b""
    answered = 0  # where the output after the last answer starts
    answers = list(answers)
    try:
        while True:
            ready, _, _ = select.select([fd], [], [], timeout)
            assert ready, f"no output within {timeout}s: {seen!r}"
            try:
                data = os.read(fd, 4096)
            except OSError:  # the child closed the terminal
                break
            if not data:
                break
            seen += data
            # Answer a prompt only once it is shown: getpass flushes what was typed before it.
            if answers and seen[answered:].rstrip().endswith(b":"):
                os.write(fd, answers.pop(0).encode() + b"\n")
                answered = len(seen)
    finally:
        os.close(fd)
    _, status = os.waitpid(pid, 0)
    assert b"Traceback" not in seen, seen
    return os.waitstatus_to_exitcode(status), seen.decode(errors="replace")


@pytest.fixture(scope="module")
def keys(rsa_keys, tmp_path_factory):
    d = tmp_path_factory.mktemp("keys")
    private_pem, public_pem = rsa_keys
    (d / "rsa.pem").write_text(private_pem)
    (d / "rsa.pem.pub").write_text(public_pem)
    (d / "key.txt").write_text(KEY + "\n")
    return d


def test_help_lists_every_subcommand_and_each_has_an_example():
    status, out, _ = tesmar("--help")
    assert status == 0
    for name in SUBCOMMANDS:
        assert f"    {name} " in out.decode()
    for name in SUBCOMMANDS:
        status, out, _ = tesmar(name, "--help")
        assert status == 0 and "example:" in out.decode(), name


@pytest.mark.parametrize("args", [[], ["frobnicate"], ["keygen", "dsa", "x"], ["encrypt", "--chunk-size", "0"]])
def test_usage_errors_exit_2(args):
    status, out, err = tesmar(*args)
    assert status == 2 and out == b"" and err


# The installed package's ways in (`-m`, the console script) are checked where the suite runs
# against the installed package; a build tree (make asan, make test-system) installs neither, and
# whatever an earlier make build left in the environment is not what this run built.
installed_only = pytest.mark.skipif(tesmar_package_spec() is None, reason="tesmar is loaded from a bare "
                                    "extension file (a build tree, as under make asan), not the installed package")


@installed_only
def test_python_dash_m_runs_the_command_line():
    out = subprocess.run([sys.executable, "-m", "tesmar", "info"], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0 and out.stdout.startswith("tesmar 1.0.10")
    out = subprocess.run([sys.executable, "-m", "tesmar"], capture_output=True, text=True, timeout=60)
    assert out.returncode == 2 and "Traceback" not in out.stderr


@installed_only
def test_console_script_is_installed():
    script = shutil.which("tesmar", path=os.path.dirname(sys.executable))
    assert script, "the tesmar console script is not next to the interpreter"
    out = subprocess.run([script, "info", "--json"], capture_output=True, text=True, timeout=60)
    info = json.loads(out.stdout)
    assert out.returncode == 0 and info["tesmar"] == "1.0.10" and info["openssl"].startswith("OpenSSL ")
    assert "path" in info["liboqs"] or "error" in info["liboqs"]


def test_keygen_rsa_modes_and_overwrite_refusal(tmp_path):
    private = tmp_path / "k.pem"
    assert tesmar("keygen", "rsa", private, "--quiet")[0] == 0
    assert (private.stat().st_mode & 0o777, (tmp_path / "k.pem.pub").stat().st_mode & 0o777) == (0o600, 0o644)
    before = private.read_bytes()
    assert before.startswith(b"-----BEGIN PRIVATE KEY-----")
    status, _, err = tesmar("keygen", "rsa", private)
    assert status == 2 and "exists" in err and private.read_bytes() == before


@pytest.mark.parametrize("how", ["file", "env", "pipe"])
def test_key_text_encrypt_decrypt_match_the_envelope(keys, tmp_path, how):
    data = os.urandom(BIG)
    source = tmp_path / "data"
    source.write_bytes(data)
    key_args = ["--key-file", keys / "key.txt"] if how == "file" else ["--key-env", "TESMAR_TEST_KEY"]
    env = {"TESMAR_TEST_KEY": KEY}
    if how == "pipe":
        status, blob, _ = tesmar("encrypt", *key_args, *CHUNK, input=data, env=env)
        assert status == 0
        status, back, _ = tesmar("decrypt", *key_args, *CHUNK, input=blob, env=env)
    else:
        assert tesmar("encrypt", source, "-o", tmp_path / "enc", *key_args, *CHUNK, env=env)[0] == 0
        blob = (tmp_path / "enc").read_bytes()
        status, _, _ = tesmar("decrypt", tmp_path / "enc", "-o", tmp_path / "back", *key_args, env=env)
        back = (tmp_path / "back").read_bytes()
    assert status == 0 and back == data
    assert aes.decrypt_bytes(blob, KEY) == data


def test_tampered_file_leaves_no_output(keys, tmp_path):
    blob = bytearray(aes.encrypt_bytes(os.urandom(BIG), KEY))
    blob[-40] ^= 1
    (tmp_path / "enc").write_bytes(blob)
    status, out, err = tesmar("decrypt", tmp_path / "enc", "-o", tmp_path / "plain", "--key-file",
                              keys / "key.txt", *CHUNK)
    assert status == 1 and "AES decryption failed" in err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["enc"]
    status, out, err = tesmar("decrypt", "--key-env", "K", *CHUNK, input=bytes(blob), env={"K": KEY})
    assert status == 1 and out == b""


@pytest.mark.parametrize(
    "args, message",
    [
        (["encrypt", "--key-env", "NOT_SET_ANYWHERE"], "NOT_SET_ANYWHERE is not set"),
        (["encrypt", "--key-env", "K", "--key-file", "x"], "choose one of"),
        (["decrypt", "missing-file", "--key-env", "K"], "missing-file"),
        (["encrypt", "--quantum-key", "pk"], "needs --secret"),
        (["encrypt", "--key-env", "EMPTY"], "empty"),
    ],
)
def test_key_and_file_refusals(tmp_path, args, message):
    status, _, err = tesmar(*args, env={"K": KEY, "EMPTY": ""}, cwd=tmp_path)
    assert status == 2 and message in err


def test_existing_output_is_refused(keys, tmp_path):
    (tmp_path / "out").write_bytes(b"keep")
    status, _, err = tesmar("encrypt", "-o", tmp_path / "out", "--key-file", keys / "key.txt", input=b"data")
    assert status == 2 and (tmp_path / "out").read_bytes() == b"keep"


def test_prompted_key_twice_and_mismatch(tmp_path):
    (tmp_path / "data").write_bytes(b"prompted data")
    status, screen = tesmar_pty(["encrypt", tmp_path / "data", "-o", tmp_path / "enc"], [KEY, KEY])
    assert status == 0 and KEY not in screen  # no echo
    assert aes.decrypt_bytes((tmp_path / "enc").read_bytes(), KEY) == b"prompted data"
    status, _ = tesmar_pty(["decrypt", tmp_path / "enc", "-o", tmp_path / "back"], [KEY])
    assert status == 0 and (tmp_path / "back").read_bytes() == b"prompted data"
    status, screen = tesmar_pty(["encrypt", tmp_path / "data", "-o", tmp_path / "enc2"], [KEY, "other"])
    assert status == 2 and "differ" in screen and not (tmp_path / "enc2").exists()


def test_no_terminal_means_no_prompt():
    out = subprocess.run([*CLI, "encrypt"], input=b"data", capture_output=True,
                         timeout=60, start_new_session=True)
    assert out.returncode == 2 and b"no terminal" in out.stderr


@needs_openssl
def test_hybrid_file_key_unwraps_with_openssl(keys, tmp_path):
    data = os.urandom(BIG)
    status, blob, _ = tesmar("encrypt", "--public-key", keys / "rsa.pem.pub", *CHUNK, input=data)
    assert status == 0 and hybrid.decrypt_auto(blob, (keys / "rsa.pem").read_text()) == data
    (tmp_path / "wrapped").write_bytes(blob[4:516])
    unwrap = subprocess.run(
        [OPENSSL, "pkeyutl", "-decrypt", "-inkey", keys / "rsa.pem", "-in", tmp_path / "wrapped",
         "-pkeyopt", "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha256", "-pkeyopt", "rsa_mgf1_md:sha256"],
        capture_output=True, check=True)
    nonce, tag, ct = blob[516:528], blob[528:544], blob[544:]
    assert AESGCM(unwrap.stdout).decrypt(nonce, ct + tag, None) == data
    status, back, _ = tesmar("decrypt", "--private-key", keys / "rsa.pem", *CHUNK, input=blob)
    assert status == 0 and back == data


@needs_openssl
def test_rsa_signature_verifies_with_openssl_and_verify_exit_codes(keys, tmp_path):
    (tmp_path / "release").write_bytes(b"release contents")
    assert tesmar("sign", tmp_path / "release", "--key", keys / "rsa.pem")[0] == 0
    sig = tmp_path / "release.sig"
    check = subprocess.run(
        [OPENSSL, "dgst", "-sha256", "-verify", keys / "rsa.pem.pub", "-sigopt", "rsa_padding_mode:pss",
         "-sigopt", "rsa_pss_saltlen:32", "-signature", sig, tmp_path / "release"], capture_output=True)
    assert check.returncode == 0 and b"Verified OK" in check.stdout
    assert tesmar("verify", tmp_path / "release", sig, "--key", keys / "rsa.pem.pub") == (0, b"", "")
    (tmp_path / "release").write_bytes(b"release contents!")
    assert tesmar("verify", tmp_path / "release", sig, "--key", keys / "rsa.pem.pub") == (1, b"", "")
    status, _, err = tesmar("verify", "-v", tmp_path / "release", sig, "--key", keys / "rsa.pem.pub")
    assert status == 1 and "not valid" in err
    assert tesmar("sign", tmp_path / "release", "--key", keys / "rsa.pem")[0] == 2  # the .sig exists


@needs_liboqs
def test_quantum_keys_encryption_and_signatures(tmp_path):
    q = tmp_path / "q"
    assert tesmar("keygen", "quantum", q, "--scheme", "gen8", "--strength", "standard", "--quiet")[0] == 0
    assert (q.stat().st_mode & 0o777) == 0o600 and q.read_bytes()[:2] == bytes([8, 0])
    first = q.read_bytes()
    assert tesmar("keygen", "quantum", q, "--scheme", "gen8", "--strength", "0")[0] == 2
    assert tesmar("keygen", "quantum", q, "--scheme", "8", "--strength", "0", "--force", "--quiet")[0] == 0
    assert q.read_bytes() != first
    status, message, _ = tesmar("encrypt", "--quantum-key", f"{q}.pub", "--secret", tmp_path / "s", input=b"hello q")
    assert status == 0
    status, text, _ = tesmar("decrypt", "--quantum-key", q, "--secret", tmp_path / "s", input=message)
    assert (status, text) == (0, b"hello q")
    status, _, err = tesmar("decrypt", "--quantum-key", q, "--secret", tmp_path / "s", input=message[:-1] + bytes([message[-1] ^ 1]))
    assert status == 1 and err
    s = tmp_path / "sig"
    assert tesmar("keygen", "signature", s, "--algorithm", "ml-dsa", "--strength", "medium", "--quiet")[0] == 0
    (tmp_path / "doc").write_bytes(b"signed")
    assert tesmar("sign", tmp_path / "doc", "--key", s)[0] == 0
    assert tesmar("verify", tmp_path / "doc", tmp_path / "doc.sig", "--key", f"{s}.pub")[0] == 0
    assert tesmar("verify", tmp_path / "doc", tmp_path / "doc.sig", "--key", f"{q}.pub")[0] != 0
    status, out, _ = tesmar("inspect", "--json", f"{s}.pub")
    info = json.loads(out)
    assert status == 0 and info["kind"] == "post-quantum signature key" and info["strength"] == "medium"
    status, out, _ = tesmar("inspect", q)
    assert status == 0 and b"scheme: 8" in out and b"ML-KEM-512" in out
    status, _, err = tesmar("keygen", "quantum", tmp_path / "z", "--scheme", "gen9")
    assert status == 2 and "unknown scheme" in err


def test_password_hash_verify_needs_rehash(tmp_path):
    (tmp_path / "pw").write_text("correct horse\n")
    status, record, _ = tesmar("password", "hash", "--iterations", "1000", "--password-file", tmp_path / "pw")
    assert status == 0 and password.verify_password("correct horse", record.decode())
    (tmp_path / "rec").write_bytes(record)
    assert tesmar("password", "verify", tmp_path / "rec", "--password-file", tmp_path / "pw")[0] == 0
    (tmp_path / "pw").write_text("wrong")
    assert tesmar("password", "verify", tmp_path / "rec", "--password-file", tmp_path / "pw") == (1, b"", "")
    assert tesmar("password", "needs-rehash", input=record)[0] == 0  # fewer iterations than the default
    assert tesmar("password", "needs-rehash", input=password.hash_password("x").encode())[0] == 1
    status, screen = tesmar_pty(["password", "verify", tmp_path / "rec"], ["correct horse"])
    assert status == 0


def test_inspect_layouts(keys, tmp_path):
    blob = hybrid.encrypt_bytes(b"x" * 10, (keys / "rsa.pem.pub").read_text())
    (tmp_path / "h").write_bytes(blob)
    status, out, _ = tesmar("inspect", "--json", tmp_path / "h")
    info = json.loads(out)
    assert status == 0 and info["layout"] == "length-prefixed" and info["ciphertext_length"] == 10
    assert info["tag"] == blob[528:544].hex()
    status, out, _ = tesmar("inspect", "-", input=b"HYBR" + (512).to_bytes(4, "big") + bytes(600))
    assert status == 0 and b"legacy" in out and b"aes_envelope_length: 88" in out
    status, out, _ = tesmar("inspect", "--json", "-", input=password.hash_password("p", 1000).encode())
    assert json.loads(out)["parameters"]["iterations"] == 1000
    assert tesmar("inspect", "-", input=base64.b64encode(os.urandom(40)))[0] == 1


@pytest.mark.parametrize("head", [b"HYBR", b"HYBR\x00\x00\x02"], ids=["tag-only", "short-length"])
def test_describe_reads_a_layout_field_only_from_the_head_it_has(head):
    # The declared size may promise more than the head holds: the HYBR length field lies past the
    # head's end, so the head is not read as that layout (reading it would run past the buffer).
    from tesmar import cli

    assert cli._describe(head, 10**6)["kind"] != "hybrid envelope"


@pytest.mark.parametrize("quiet", [False, True])
def test_progress_on_a_terminal_unless_quiet(tmp_path, quiet):
    (tmp_path / "data").write_bytes(os.urandom(BIG))
    args = ["encrypt", tmp_path / "data", "-o", tmp_path / "enc", "--key-env", "K", *CHUNK] + ["--quiet"] * quiet
    status, screen = tesmar_pty(args, [], env={"K": KEY})
    assert status == 0 and ("of 68.4 KiB" in screen) != quiet
