"""The account store: what it makes of each kind of file, the encrypted password read back
independently, the stored lengths, the file's and folder's permissions, and the members of the
file that are not the account's."""
import hashlib
import hmac
import json
import os
import stat

import pytest
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from tolvane.tolcore import constants
from tolvane.tolcore.api import service_objects, user_store

ServiceAccount = service_objects.ServiceAccount
UserStore = user_store.UserStore
KEY = ServiceAccount.store_key


@pytest.fixture
def store_file(tmp_path, monkeypatch):
    folder = tmp_path / "settings"
    folder.mkdir(mode=0o755)
    os.chmod(folder, 0o755)
    path = folder / "config.json"
    monkeypatch.setattr(UserStore, "path", path)
    return path


@pytest.fixture
def warnings(log_records):
    return lambda: [(r.msg, "traceback" in r.data) for r in log_records if r.levelno >= 30]


def account(username="name-1", password="p" * 33):
    return ServiceAccount({"username": username, "password": password})


def written(store_file, data):
    store_file.write_text(data)


def valid(store_file):
    UserStore().set(account())
    return store_file.read_text()


def with_bad_tag(store_file):
    content = json.loads(valid(store_file))
    text = content[KEY]["password"]
    content[KEY]["password"] = chr(ord(text[0]) ^ 1) + text[1:]
    return json.dumps(content)


def under_another_key(store_file, monkeypatch):
    with monkeypatch.context() as m:
        m.setattr(constants, "ACCOUNT_STORE_KEY", "another key of forty-four characters, padded")
        return valid(store_file)


CORRUPTED = ("(db) Corrupted, deleting.", True)


@pytest.mark.parametrize("make, found, warned, left", [
    (None, None, [], "{}"),
    (lambda f, mp: "", None, [CORRUPTED], "{}"),
    (lambda f, mp: "[]", None, [CORRUPTED], "{}"),
    (lambda f, mp: json.dumps({KEY: {}}), None, [], "same"),
    (lambda f, mp: with_bad_tag(f), None, [CORRUPTED], "{}"),
    (under_another_key, None, [CORRUPTED], "{}"),
    (lambda f, mp: valid(f)[:40], None, [CORRUPTED], "{}"),
    (lambda f, mp: valid(f), "name-1", [], "same"),
], ids=["none", "empty", "a list", "an empty record", "a bad tag", "another key", "truncated",
        "valid"])
def test_each_kind_of_file_and_what_the_store_makes_of_it(store_file, monkeypatch, warnings,
                                                          make, found, warned, left):
    if make is not None:
        content = make(store_file, monkeypatch)
        store_file.write_text(content)
    before = store_file.read_text() if store_file.exists() else None
    got = UserStore().get()
    assert (got.data["username"] if got else None) == found
    if got:
        assert got.data == {"username": "name-1", "password": "p" * 33}
    assert warnings() == warned
    assert store_file.read_text() == (before if left == "same" else left)


def independent_decrypt(text, key):
    raw = text.encode("iso-8859-1")
    tag, salt, ciphertext = raw[:32], raw[32:48], raw[48:]
    derived = hashlib.pbkdf2_hmac("sha256", key.encode(), salt, 100000, 48)
    aes_key, hmac_key, iv = derived[:16], derived[16:32], derived[32:]
    assert hmac.compare_digest(tag, hmac.new(hmac_key, salt + ciphertext, "sha256").digest())
    decryptor = Cipher(algorithms.AES(aes_key), modes.CBC(iv)).decryptor()
    padded = decryptor.update(ciphertext) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return (unpadder.update(padded) + unpadder.finalize()).decode()


@pytest.mark.parametrize("password, length", [("a" * 15, 64), ("b" * 16, 80), ("c" * 33, 96),
                                              ("é" * 7 + "a", 64)])
def test_the_stored_password_reads_back_independently_at_its_length(store_file, password,
                                                                     length):
    UserStore().set(account(password=password))
    text = store_file.read_text()
    assert text.isascii()
    record = json.loads(text)[KEY]
    assert list(record) == ["username", "password"] and len(record["password"]) == length
    assert independent_decrypt(record["password"], constants.ACCOUNT_STORE_KEY) == password


def test_each_write_takes_a_new_salt_and_leaves_the_account_as_it_was(store_file):
    store, kept = UserStore(), account()
    store.set(kept)
    first = json.loads(store_file.read_text())[KEY]["password"]
    store.set(kept)
    second = json.loads(store_file.read_text())[KEY]["password"]
    assert first != second and kept.data["password"] == "p" * 33
    assert store.get().data == kept.data


def test_the_file_is_0600_in_a_0700_folder_also_over_an_old_file(store_file):
    store_file.write_text("{}")
    os.chmod(store_file, 0o644)
    UserStore().set(account())
    assert stat.S_IMODE(store_file.stat().st_mode) == 0o600
    assert stat.S_IMODE(store_file.parent.stat().st_mode) == 0o700
    # A new file is private from its first write.
    store_file.unlink()
    UserStore()
    assert stat.S_IMODE(store_file.stat().st_mode) == 0o600


def test_other_members_stay_in_their_order(store_file):
    store_file.write_text(json.dumps({"first": 1, KEY: None, "last": [2]}))
    store = UserStore()
    store.set(account(username="one"))
    assert list(json.loads(store_file.read_text())) == ["first", KEY, "last"]
    store.set(account(username="two"))
    content = json.loads(store_file.read_text())
    assert list(content) == ["first", KEY, "last"] and content[KEY]["username"] == "two"
    assert content["first"] == 1 and content["last"] == [2]


def test_the_machine_key_is_made_once_and_kept(store_file):
    store = UserStore()
    store.set(account())
    key = store.machine_key()
    after = store_file.read_text()
    assert len(key) == 32 and UserStore().machine_key() == key
    assert store_file.read_text() == after
    assert list(json.loads(after)) == [KEY, "machine_key"]


def test_a_missing_settings_folder_leaves_the_constructor(tmp_path, monkeypatch):
    monkeypatch.setattr(UserStore, "path", tmp_path / "missing" / "config.json")
    with pytest.raises(FileNotFoundError):
        UserStore()
