/*
 * Turns a system error code into a French sentence, with or without the code in hexadecimal.
 * error_sentence() tries the fixed wording first, then the system's French message, then a general
 * sentence, so its result is never empty. Only the fixed wording looks at the unwrapped Win32
 * error; the system lookup and the printed code use the value as given.
 */
#include "platform/windows_errors.hpp"

#include <cstdio>

#include "platform/windows_text.hpp"

namespace zafro::platform {
namespace {

// An HRESULT that wraps a Win32 error becomes that error; anything else stays as it is.
DWORD win32_of(long code) {
    // The cast gives a negative HRESULT its unsigned bits for the mask: 0x80070002 becomes 2,
    // while 0x80004005 has another upper half and is returned whole.
    const auto value = static_cast<DWORD>(code);
    if ((value & 0xFFFF0000u) == 0x80070000u) return value & 0xFFFFu;
    return value;
}

const char* own_sentence(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return "le fichier est introuvable";
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
            return "le dossier est introuvable";
        case ERROR_ACCESS_DENIED:
            return "l'accès est refusé";
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return "le fichier est utilisé par un autre programme";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return "le disque est plein";
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            return "le chemin est trop long";
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return "le nom du fichier ou du dossier n'est pas valide";
        case ERROR_WRITE_PROTECT:
            return "le disque est protégé en écriture";
        case ERROR_NOT_READY:
            return "le lecteur n'est pas prêt";
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return "le fichier existe déjà";
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return "la mémoire est insuffisante";
        case ERROR_CANCELLED:
            return "l'opération a été annulée";
        case ERROR_MOD_NOT_FOUND:
            return "un composant du programme est introuvable";
        case ERROR_BAD_EXE_FORMAT:
            return "le programme n'est pas valide pour cette version de Windows";
        default:
            // nullptr sends error_sentence() on to the system's message.
            return nullptr;
    }
}

// The system's own message, in French only: an English one would break the sentence it goes into.
std::string french_system_message(long code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the call stores a pointer to its own buffer through the argument, hence
    // the cast. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // On failure the length is 0 and the view is empty.
    std::wstring_view message(buffer ? buffer : L"", length);
    // The final stop and line break go, since error_text() appends the code right after the
    // sentence.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.remove_suffix(1);
    // Copied out before LocalFree, because `message` points into that buffer.
    std::string text = utf8_from_wide(message);
    if (buffer) LocalFree(buffer);
    // Sentences here start lower case, inside a longer one.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

std::string error_sentence(long code) {
    if (const char* own = own_sentence(win32_of(code))) return own;
    if (auto message = french_system_message(code); !message.empty()) return message;
    return "une erreur inattendue du système s'est produite";
}

std::string error_code_text(long code) {
    char text[16];
    // Ten characters and the terminator fit in 16. The DWORD cast keeps 32 bits, so -2147024894
    // prints as 0x80070002.
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(code)));
    return text;
}

std::string error_text(long code) {
    return error_sentence(code) + " (code " + error_code_text(code) + ")";
}

}  // namespace zafro::platform
