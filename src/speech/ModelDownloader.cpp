#include "speech/ModelDownloader.h"

#include "platform/Files.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::speech {

namespace fs = std::filesystem;

namespace {

struct Transfer {
    CURL* curl = nullptr;
    FILE* out = nullptr;
    int64_t resumedFrom = 0;
    int64_t written = 0;  // this request
    int64_t limit = 0;
    bool restarted = false;
    bool tooLong = false;
    int writeErrno = 0;
    long status = 0;
    const ModelDownload* options = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (t->status == 0) curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    if (t->status >= 300) return bytes;  // an error page is not the model
    if (t->status == 200 && t->resumedFrom > 0 && !t->restarted) {
        // The server ignored the range: start the file over.
        t->restarted = true;
        if (std::fflush(t->out) != 0 || ftruncate(fileno(t->out), 0) != 0 || std::fseek(t->out, 0, SEEK_SET) != 0) {
            t->writeErrno = errno;
            return 0;
        }
        t->resumedFrom = 0;
    }
    if (t->resumedFrom + t->written + static_cast<int64_t>(bytes) > t->limit) {
        // A mirror that never ends would fill the disk.
        t->tooLong = true;
        return 0;
    }
    if (std::fwrite(data, 1, bytes, t->out) != bytes || std::fflush(t->out) != 0) {
        t->writeErrno = errno ? errno : EIO;
        return 0;  // ends the transfer
    }
    t->written += static_cast<int64_t>(bytes);
    return bytes;
}

int onProgress(void* user, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->options->cancel && t->options->cancel->load()) return 1;
    if (t->options->progress && (t->status == 0 || t->status < 300)) {
        const int64_t all = total > 0 ? t->resumedFrom + static_cast<int64_t>(total) : 0;
        t->options->progress(t->resumedFrom + t->written, all);
    }
    return 0;
}

void curlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

fs::path partialPath(const WhisperModel& model, const fs::path& folder) { return folder / (model.file + ".part"); }

int64_t downloadLimit(const WhisperModel& model) {
    constexpr int64_t MiB = int64_t{1024} * 1024;
    if (model.bytes <= 0) return 4096 * MiB;
    return model.bytes + model.bytes / 10 + MiB;
}

std::string fileDigest(const fs::path& file, const std::string& algorithm) {
    const EVP_MD* md = algorithm == "sha256" ? EVP_sha256() : algorithm == "sha1" ? EVP_sha1() : nullptr;
    if (!md) return {};
    // Only a whole regular file has a digest: a device or a pipe would be read without end.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

Status downloadModel(const WhisperModel& model, const ModelDownload& options) {
    curlOnce();
    const std::string url = options.url.empty() ? whisperModelUrl(model) : options.url;
    const fs::path target = options.folder / model.file;
    const fs::path partial = partialPath(model, options.folder);
    // The data folder the models folder is made in is as private as the rest of it.
    if (options.folder.has_parent_path()) files::ensurePrivateDir(options.folder.parent_path());
    if (!files::ensurePrivateDir(options.folder))
        return TarnwickError{"Can't use the folder " + options.folder.string() +
                             " for models: it can't be made, or it belongs to another user."};

    // One download of a model at a time: a second one would write into the same part, and on
    // into the model the first has put in place.
    std::optional<files::FileLock> lock(std::in_place, partial, files::FileLock::Wait::no);
    // Whatever becomes of this download, no lock file stays beside the models.
    struct Unlock {
        std::optional<files::FileLock>& lock;
        ~Unlock() {
            if (lock) lock->removeAndRelease();
        }
    } unlock{lock};
    if (lock->busy()) return TarnwickError{model.name + " is being downloaded already. Wait for that download to finish."};
    if (!lock->held()) return TarnwickError{"Can't lock " + partial.string() + ".lock for the download."};

    Transfer t;
    t.options = &options;
    t.limit = downloadLimit(model);
    // Not blocking: a FIFO in the part's place must not hold the download (and Ctrl+C) forever.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return TarnwickError{"Can't write " + partial.string() + ": " + std::strerror(errno) + "."};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return TarnwickError{"Can't write " + partial.string() + ": it is not a file. Remove it and try again."};
    }
    if (S_ISREG(st.st_mode)) {
        ::fchmod(fd, 0600);  // a part left by an older version may be readable by others
        t.resumedFrom = static_cast<int64_t>(st.st_size);
    }
    t.out = ::fdopen(fd, "ab");
    if (!t.out) {
        ::close(fd);
        return TarnwickError{"Can't write " + partial.string() + ": " + std::strerror(errno) + "."};
    }
    auto forgetPartial = [&] {
        std::error_code ignored;
        fs::remove(partial, ignored);
    };
    std::error_code ec;

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    t.curl = curl.get();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);  // the official host redirects to its CDN
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A connection that stalls or trickles for a minute counts as cut; the next try resumes.
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, options.slowestRate);
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.slowWindow.count()));
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(t.curl, CURLOPT_USERAGENT, "Tarnwick/" TARNWICK_VERSION);
    // A plain Range header: a server that ignores it answers 200 and the file starts over.
    const std::string range = std::to_string(t.resumedFrom) + "-";
    if (t.resumedFrom > 0) curl_easy_setopt(t.curl, CURLOPT_RANGE, range.c_str());
    const CURLcode result = curl_easy_perform(t.curl);
    if (t.status == 0) curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    const bool closed = std::fclose(t.out) == 0;
    t.out = nullptr;

    const std::string name = model.name;
    if (options.cancel && options.cancel->load()) {
        forgetPartial();
        return TarnwickError{"The download of " + name + " was cancelled."};
    }
    if (t.tooLong) {
        forgetPartial();
        return TarnwickError{"The download of " + name + " from " + url + " went on past " + megabytes(t.limit) +
                             ", more than the model has; it was stopped and deleted."};
    }
    if (t.writeErrno != 0 || !closed) {
        forgetPartial();
        if (t.writeErrno == ENOSPC || t.writeErrno == EDQUOT)
            return TarnwickError{"Not enough disk space in " + options.folder.string() + " for " + name + " (" +
                                 megabytes(model.bytes) + "). The partial download was deleted."};
        return TarnwickError{"Can't write " + partial.string() + ": " + std::strerror(t.writeErrno) + "."};
    }
    if (t.status == 416 && t.resumedFrom > 0) {
        // What was kept is no part of the file the server has now: begin again.
        forgetPartial();
        lock->removeAndRelease();
        lock.reset();
        return downloadModel(model, options);
    }
    if (t.status >= 400) {
        if (t.written == 0 && t.resumedFrom == 0) forgetPartial();
        return TarnwickError{"The model " + name + " couldn't be downloaded from " + url + " (HTTP " +
                             std::to_string(t.status) + ")."};
    }
    if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_TOO_MANY_REDIRECTS) {
        // Refused before anything of the model arrived: there is nothing to resume.
        if (t.written == 0 && t.resumedFrom == 0) forgetPartial();
        return TarnwickError{"The model " + name + " couldn't be downloaded from " + url +
                             (result == CURLE_TOO_MANY_REDIRECTS ? ": it is redirected too many times."
                                                                 : ": it is redirected to an address that isn't https.")};
    }
    const bool unreachable = result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT ||
                             result == CURLE_COULDNT_RESOLVE_PROXY || (result == CURLE_OPERATION_TIMEDOUT && t.written == 0);
    if (unreachable && t.status == 0) {
        // No server answered at all: said plainly, not as a cut download.
        if (t.resumedFrom == 0) forgetPartial();
        const size_t from = url.find("://") == std::string::npos ? 0 : url.find("://") + 3;
        const std::string host = url.substr(from, url.find_first_of("/?#", from) - from);
        return TarnwickError{"Can't reach " + host + " to download " + name +
                             ". Check this computer's connection to the internet and try again."};
    }
    if (result != CURLE_OK) {
        // Cut or timed out: what arrived stays for the next try to resume.
        const std::string why = errorText[0] ? errorText : curl_easy_strerror(result);
        return TarnwickError{"The download of " + name + " was interrupted (" + why + "). Download it again to resume."};
    }

    const std::string algorithm = model.sha256.empty() ? "sha1" : "sha256";
    const std::string expected = model.sha256.empty() ? model.sha1 : model.sha256;
    if (fileDigest(partial, algorithm) != expected) {
        forgetPartial();
        return TarnwickError{"The downloaded " + name + " doesn't match its checksum and was deleted. Try again later."};
    }
    fs::rename(partial, target, ec);
    if (ec) {
        forgetPartial();
        return TarnwickError{"Can't put the model in place at " + target.string() + ": " + ec.message() + "."};
    }
    return std::nullopt;
}

Status removeModel(const WhisperModel& model, const fs::path& folder) {
    std::error_code ec;
    fs::remove(partialPath(model, folder), ec);
    ec.clear();
    fs::remove(folder / model.file, ec);
    if (ec) return TarnwickError{"Can't delete " + (folder / model.file).string() + ": " + ec.message() + "."};
    return std::nullopt;
}

}  // namespace tarnwick::speech
