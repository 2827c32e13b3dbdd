// The account store (`api.user_store`): `UserStore` keeps the anonymous account between runs in
// one JSON file (`~/.tolvane/config.json`, or the test context's `account_store_path`), the
// password encrypted (cipher.hpp, under the `ACCOUNT_STORE_KEY` constant), beside the key of the
// machine description's digests (`machine_key`). Other members of the file are kept.
//
// The file is private: written through a temporary file, always with mode 0600 (also over an
// older file's bits), in a folder the store makes 0700. A file that cannot be read, parsed or
// decrypted is discarded with one warning, "Corrupted, deleting.", and starts again as "{}":
// the engine then makes a new account.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::api {

namespace py = pybind11;

// Declares the lazy module tolvane.tolcore.api.user_store.
void declare_user_store_module();

// tolvane.tolcore.api.user_store, made now if it is not made yet.
py::module_ user_store_module();

}  // namespace tolcore::api
