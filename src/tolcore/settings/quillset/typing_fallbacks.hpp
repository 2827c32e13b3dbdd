// typing.get_args and typing.get_origin for interpreters whose typing module lacks them: the
// settings library reads declared types through the two, so it installs these where they are
// missing. On 3.11 both exist and nothing is installed.
#pragma once

namespace tolcore::settings::quillset {

// Puts the fallbacks into the typing module unless it has both functions already.
void install_typing_fallbacks();

}  // namespace tolcore::settings::quillset
