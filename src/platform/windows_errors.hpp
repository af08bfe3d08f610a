#pragma once
// Windows only: a French sentence for a system error code, the code kept after it for whoever reads the
// details. No raw decimal HRESULT ever reaches a French text.

#include <windows.h>

#include <string>

namespace zafro::platform {

// `code` is a Win32 error or an HRESULT (a Win32 one is read as its error). The sentence alone, no code:
// "le fichier est introuvable". The common causes have our own words; anything else the system's French
// message when it has one, else a general sentence.
std::string error_sentence(long code);

// "0x80070002" for an HRESULT, "0x00000002" for a Win32 error: the form Microsoft's pages search for.
std::string error_code_text(long code);

// "le fichier est introuvable (code 0x00000002)".
std::string error_text(long code);

}  // namespace zafro::platform
