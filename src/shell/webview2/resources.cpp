/*
 * Builds the answers given to the web view for two origins: the page embedded in the program, and
 * files on the user's disk. For a local file, local_path_of turns the URL into a Windows path,
 * then local_file_answer asks served_files for permission, opens the file, applies parse_range and
 * hands back a stream that owns the file handle. Page files and error texts travel instead as
 * strings in Answer::body, which bytes_stream can wrap. Both kinds of stream share AgileStream,
 * which does the reference counting, the locking and the clamping to the length, so its subclasses
 * only copy bytes from an offset.
 */
#include "shell/webview2/resources.hpp"

#include <charconv>
#include <cstring>
#include <mutex>

#include "platform/windows_long_paths.hpp"
#include "platform/windows_text.hpp"
#include "shell/assets.hpp"
#include "shell/mime.hpp"
#include "shell/served_files.hpp"

namespace zafro::shell::webview2 {
namespace {

// The reason doubles as the body, so an error reads the same in the status line and on screen. The
// headers end without a CRLF, which lets callers append more lines that each start with one; a
// trailing CRLF here would put an empty line in the block.
Answer text_answer(int status, const char* reason) {
    Answer answer;
    answer.status = status;
    answer.reason = reason;
    answer.headers = "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff";
    answer.body = reason;
    return answer;
}

// Returns -1 for anything but a hex digit, so a caller can tell a bad escape from the value 0. 'b'
// and 'B' both give 11.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts "C:\x" and "C:/x" but not "C:x", which Windows resolves against the current folder of
// that drive. A network path needs the same separator twice, so "\\server" and "//server" pass and
// a mixed pair does not.
bool is_absolute_windows_path(std::wstring_view path) {
    const bool drive = path.size() >= 3 &&
                       ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
                       path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path.size() >= 3 && (path[0] == L'\\' || path[0] == L'/') && path[0] == path[1];
    return drive || unc;
}

// A read-only stream of `length` bytes. Agile (the free-threaded marshaler): the web view may read it from
// any thread, never through the UI thread. Reads are at explicit offsets, so no shared file position.
class AgileStream : public IStream, public IAgileObject {
  public:
    // The marshaler is aggregated, with this object as its outer unknown. If it cannot be created
    // the stream still works, but QueryInterface then has no IMarshal to offer.
    explicit AgileStream(std::uint64_t length) : length_(length) {
        IUnknown* marshaler = nullptr;
        if (SUCCEEDED(CoCreateFreeThreadedMarshaler(static_cast<IStream*>(this), &marshaler)))
            marshaler_ = ComPtr<IUnknown>::adopt(marshaler);
    }
    virtual ~AgileStream() = default;

    // IUnknown must come back as the same pointer each time for COM's identity rule, hence the
    // fixed cast to IStream: the class has two bases that derive from IUnknown, and a bare cast
    // would be ambiguous.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) ||
            IsEqualIID(riid, IID_IStream)) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualIID(riid, IID_IAgileObject)) {
            *out = static_cast<IAgileObject*>(this);
            AddRef();
            return S_OK;
        }
        // Handed to the marshaler's own unknown, which takes the reference itself, so there is no
        // AddRef here.
        if (IsEqualIID(riid, IID_IMarshal) && marshaler_) return marshaler_->QueryInterface(riid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // Clamps the request to what is left, so read_at is never asked for zero bytes or for bytes
    // past the end. With a length of 10 and a position of 8, a request for 4 reads 2 and returns
    // S_FALSE, the stream's sign of a short read. The lock is held across read_at, so two threads
    // cannot read the same position or lose an advance.
    HRESULT STDMETHODCALLTYPE Read(void* into, ULONG count, ULONG* read) override {
        std::lock_guard lock(position_lock_);
        ULONG done = 0;
        // The position may lie past the end after a Seek; without the min this unsigned
        // subtraction would wrap to a huge remainder.
        const std::uint64_t left = length_ - std::min(position_, length_);
        const ULONG wanted = static_cast<ULONG>(std::min<std::uint64_t>(count, left));
        if (wanted > 0) {
            if (const HRESULT failed = read_at(position_, into, wanted, done); FAILED(failed)) {
                if (read) *read = 0;
                return failed;
            }
            position_ += done;
        }
        if (read) *read = done;
        return done < count ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    // With a length of 10, a move of -3 from the end lands on 7. A target before the start is
    // refused and leaves the position as it was; one past the end is accepted, and Read then finds
    // nothing there.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        std::lock_guard lock(position_lock_);
        std::int64_t base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = static_cast<std::int64_t>(position_);
        else if (origin == STREAM_SEEK_END)
            base = static_cast<std::int64_t>(length_);
        else if (origin != STREAM_SEEK_SET)
            return STG_E_INVALIDFUNCTION;
        const std::int64_t target = base + move.QuadPart;
        if (target < 0) return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::uint64_t>(target);
        if (now) now->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    // The name stays null whatever flags the caller passes, so there is no string for it to free.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = length_;
        stat->grfMode = STGM_READ;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  protected:
    // Reads `wanted` (> 0, within the length) bytes at `offset` of the stream.
    virtual HRESULT read_at(std::uint64_t offset, void* into, ULONG wanted, ULONG& done) = 0;

  private:
    // Fixed at construction: a file that grows afterwards still ends here, in step with the
    // Content-Length already announced.
    const std::uint64_t length_;
    std::mutex position_lock_;  // whichever thread reads
    std::uint64_t position_ = 0;
    // Starts at one, the creator's reference, which ComPtr::adopt takes over without adding
    // another.
    std::atomic<ULONG> refs_{1};
    ComPtr<IUnknown> marshaler_;
};

// A stretch [begin, begin + length) of an open file, read with its own handle as the web view consumes it.
class FileStretch final : public AgileStream {
  public:
    // Takes ownership of the handle, which must not be closed by the caller afterwards; the last
    // Release closes it.
    FileStretch(HANDLE file, std::uint64_t begin, std::uint64_t length)
        : AgileStream(length), file_(file), begin_(begin) {}
    ~FileStretch() override { CloseHandle(file_); }

  private:
    HRESULT read_at(std::uint64_t offset, void* into, ULONG wanted, ULONG& done) override {
        // The OVERLAPPED carries the offset into the file, split into two halves: byte 5 GiB
        // (0x140000000) becomes Offset 0x40000000 and OffsetHigh 1. The stream's offset counts
        // from the stretch, so with begin_ at 1000, offset 24 reads from byte 1024.
        OVERLAPPED at{};
        const std::uint64_t from = begin_ + offset;
        at.Offset = static_cast<DWORD>(from);
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD read = 0;
        if (!ReadFile(file_, into, wanted, &read, &at)) return HRESULT_FROM_WIN32(GetLastError());
        done = read;
        return S_OK;
    }

    HANDLE file_;
    std::uint64_t begin_;
};

// Bytes held in memory (the page's files, error texts).
class Bytes final : public AgileStream {
  public:
    // The base is built first, so the size is taken before the string is moved from.
    explicit Bytes(std::string bytes) : AgileStream(bytes.size()), bytes_(std::move(bytes)) {}

  private:
    HRESULT read_at(std::uint64_t offset, void* into, ULONG wanted, ULONG& done) override {
        // No bounds check of its own: Read has already kept offset plus wanted within the length.
        std::memcpy(into, bytes_.data() + offset, wanted);
        done = wanted;
        return S_OK;
    }

    const std::string bytes_;
};

// The whole text must be decimal digits. Empty text, a sign, a space, trailing characters or a
// value past 64 bits give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

ComPtr<IStream> bytes_stream(std::string bytes) {
    return ComPtr<IStream>::adopt(new Bytes(std::move(bytes)));
}

// An empty path and "/" both mean the default page, whose name is given without its slash. A file
// not found answers 404, and one that fails to unpack answers 500.
Answer page_answer(std::string_view path, std::string_view default_page, const std::string& csp) {
    std::string wanted(path);
    if (wanted.empty() || wanted == "/") wanted = "/" + std::string(default_page);
    const EmbeddedFile* file = find_file(page_files(), wanted);
    Answer answer = file ? Answer{} : text_answer(404, "Not Found");
    if (file) {
        auto bytes = unpack(*file);
        if (!bytes) {
            answer = text_answer(500, "Internal Server Error");
        } else {
            answer.body = std::move(*bytes);
            answer.headers = "Content-Type: " + std::string(page_mime_type(wanted)) +
                             "\r\nX-Content-Type-Options: nosniff";
        }
    }
    // Appended after the branches above, so that the error answers carry the policy too.
    answer.headers += "\r\nContent-Security-Policy: " + csp;
    return answer;
}

// An empty file has no satisfiable range, and refusing it first keeps total - 1 from wrapping
// below. For 1000 bytes, "bytes=200-5000" gives 200 to 999, and "bytes=1000-" is refused because
// it starts past the last byte. A second dash ends up in the right-hand part, where number rejects
// it.
std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t total, std::uint64_t longest) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit) || total == 0) return std::nullopt;
    header.remove_prefix(unit.size());
    if (header.find(',') != std::string_view::npos) return std::nullopt;
    const auto dash = header.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto from = header.substr(0, dash);
    const auto to = header.substr(dash + 1);
    if (from.empty()) {  // "bytes=-N": the last N bytes
        const auto suffix = number(to);
        if (!suffix || *suffix == 0) return std::nullopt;
        // For 1000 bytes, a suffix of 200 gives 800 to 999; one of 5000 is cut to the whole file,
        // 0 to 999.
        return ByteRange{total - std::min(*suffix, total), total - 1};
    }
    const auto first = number(from);
    if (!first || *first >= total) return std::nullopt;
    // With a cap of 8 MiB, "bytes=0-" on a 20 MiB file gives 0 to 8388607; the player asks again
    // for what follows.
    if (to.empty()) return ByteRange{*first, std::min(total - 1, *first + longest - 1)};
    const auto last = number(to);
    if (!last || *last < *first) return std::nullopt;
    return ByteRange{*first, std::min(*last, total - 1)};
}

// After the base, "C%3A%5Cclips%5Ca%231.gif?v=2" gives "C:\clips\a#1.gif". The query and fragment
// are cut before decoding, so an escaped "#" stays part of the file name.
std::optional<std::wstring> local_path_of(std::string_view uri, std::string_view base) {
    if (!uri.starts_with(base)) return std::nullopt;
    std::string_view rest = uri.substr(base.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string decoded;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            // Both digits must be there: "%4" at the end or "%zz" makes the whole URL invalid
            // rather than being kept as text.
            const int high = i + 2 < rest.size() ? hex_digit(rest[i + 1]) : -1;
            const int low = high >= 0 ? hex_digit(rest[i + 2]) : -1;
            if (low < 0) return std::nullopt;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += rest[i];
        }
    }
    // Windows calls stop at a NUL, so the path opened would be shorter than the path checked
    // against the served files.
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    std::wstring path = platform::wide_from_utf8(decoded);
    if (!is_absolute_windows_path(path)) return std::nullopt;
    return path;
}

Answer local_file_answer(const std::wstring& path, std::string_view range) {
    // Only what the user opened or chose, and our own temporary files.
    if (!served_files().allows(platform::utf8_from_wide(path))) return text_answer(403, "Forbidden");
    // Sharing everything lets other programs write, rename or delete the file while the web view
    // still holds the stream. From here on each early return has to close the handle, until
    // FileStretch takes it over.
    HANDLE file = CreateFileW(platform::long_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return text_answer(404, "Not Found");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(file);
        return text_answer(404, "Not Found");
    }
    const std::uint64_t total = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;

    Answer answer;
    // Media or opaque bytes, never a document the web view would render.
    answer.headers =
        "Content-Type: " + std::string(local_file_mime_type(platform::utf8_from_wide(path))) +
        "\r\nX-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'none'; sandbox"
        "\r\nCache-Control: no-store\r\nAccept-Ranges: bytes";
    // For an empty file last wraps around, which is harmless because the length below is set to 0
    // without using it.
    ByteRange stretch{0, total - 1};
    if (!range.empty()) {
        const auto asked = parse_range(range, total, longest_range);
        if (!asked) {
            CloseHandle(file);
            Answer refused = text_answer(416, "Range Not Satisfiable");
            refused.headers += "\r\nContent-Range: bytes */" + std::to_string(total);
            return refused;
        }
        stretch = *asked;
        answer.status = 206;
        answer.reason = "Partial Content";
        answer.headers += "\r\nContent-Range: bytes " + std::to_string(stretch.first) + "-" +
                          std::to_string(stretch.last) + "/" + std::to_string(total);
    }
    // Both ends are inclusive, hence the + 1: 200 to 299 is 100 bytes.
    const std::uint64_t length = total == 0 ? 0 : stretch.last - stretch.first + 1;
    answer.headers += "\r\nContent-Length: " + std::to_string(length);
    answer.stream = ComPtr<IStream>::adopt(new FileStretch(file, stretch.first, length));
    return answer;
}

}  // namespace zafro::shell::webview2
