/*
 * Checks firmware package file names against a code derived from the base name's MD5, turns dotted
 * version texts into comparable numbers, and opens a package for streaming. UpdatePackage owns the
 * descriptor and size, and PackageView maps read-only windows of that descriptor.
 * OpenUpdatePackage combines the two, refusing bad files with a message box and proving that a
 * first view can be mapped.
 */
#include "update/PackageCheck.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/TextFormat.h"
#include "core/UiLanguage.h"
#include "update/Md5.h"

namespace {

struct CodeLength {
    int key;
    int length;
};

// Only the key "01" is known; the other fifteen slots stay empty for later code lengths.
constexpr std::array<CodeLength, 16> kCodeLengths = {{{1, 12}}};

// This is a linear search; a key absent from the table gives -1. The empty slots hold key 0 with
// length 0.
int LookUpCodeLength(int key)
{
    for (const CodeLength &entry : kCodeLengths)
        if (entry.key == key)
            return entry.length;
    return -1;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

constexpr size_t kFirstViewLength = 8u << 20;

} // namespace

int CheckUpdateFileName(std::string_view path, std::string *hashName)
{
    const size_t length = path.size();
    // A valid name needs a dash, the 12-character code and ".tar.gz" (20 characters), plus at
    // least one base character.
    if (length <= 20)
        return -1;
    // The two characters before ".tar.gz" name the code length; the extension itself is
    // taken by position and not compared.
    const std::string_view keyText = path.substr(length - 9, 2);
    // Example: "/tmp/fw_2.0.15-<12-character code ending in 01>.tar.gz" has 34 characters. The key
    // text at index 25 is the code's last two characters, "01", so key 1 gives length 12, and e =
    // 34 − 12 − 8 = 14 lands on the dash.
    const int key = int(LeadingDecimalWrapping(keyText));
    const int codeLength = LookUpCodeLength(key);
    // A key of 0 matches an empty slot, whose length 0 is refused here just like a missing key.
    if (codeLength < 1)
        return -1;
    const long e = long(length) - codeLength - 8;
    if (e < 0 || path[size_t(e)] != '-')
        return -1;
    const size_t backslash = path.rfind('\\', size_t(e));
    const size_t slash = path.rfind('/', size_t(e));
    size_t start = 0;
    if (backslash != std::string_view::npos)
        start = backslash + 1;
    // The later of the two separators wins. In the example, the slash at index 4 makes start 5,
    // and the name becomes "fw_2.0.15.tar.gz".
    if (slash != std::string_view::npos && slash + 1 > start)
        start = slash + 1;
    const std::string name = std::string(path.substr(start, size_t(e) - start)) + ".tar.gz";
    if (hashName)
        *hashName = name;
    const std::string_view code = path.substr(size_t(e) + 1, size_t(codeLength));
    // The code is compared without regard to case, so upper-case hex digits pass.
    return EqualNoCase(MakeNameCode(name), code) ? 0 : -2;
}

std::string MakeNameCode(std::string_view text)
{
    const MD5::Digest d = MD5::Of(text);
    unsigned sum = 0;
    for (uint8_t b : d)
        sum += b;
    // Six bytes give twelve digits. The fixed last byte is why every code ends in "01", which the
    // file-name check reads back as its length key.
    const std::array<uint8_t, 6> bytes = {d[7], d[14], d[12], d[6], uint8_t(sum & 0xFF), 0x01};
    static const char kDigits[] = "0123456789abcdef";
    std::string code;
    for (uint8_t b : bytes) {
        code += kDigits[b >> 4];
        code += kDigits[b & 15];
    }
    return code;
}

int32_t GetVersionNumber(std::string_view text)
{
    // Only the first segment is stripped to its digits, so "fw_2" counts as 2. Each later segment
    // multiplies the value by 100 and adds its own number, so "fw_2.0.15" gives 2, then 200, then
    // 20015. The arithmetic is unsigned 32-bit.
    size_t dot = text.find('.');
    std::string digits;
    for (char c : text.substr(0, dot))
        if (IsDigit(c))
            digits += c;
    uint32_t value = LeadingDecimalWrapping(digits);
    while (dot != std::string_view::npos) {
        text.remove_prefix(dot + 1);
        dot = text.find('.');
        value = value * 100u + LeadingDecimalWrapping(text.substr(0, dot));
    }
    return int32_t(value);
}

std::string PackageBaseName(std::string_view hashName)
{
    return std::string(hashName.substr(0, hashName.find(".tar.gz")));
}

std::string_view NameCheckFailedText()
{
    return Tr("The file name verification failed. Please download the correct file from the official website",
              "文件名校验未通过,请从官网下载正确的文件！");
}

void UpdatePackage::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool UpdatePackage::OpenFile(const std::string &path)
{
    Close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Anything but a regular file, such as a directory, is closed again and reported with errno
    // set to EISDIR, leaving the package closed.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return false;
    }
    m_fd = fd;
    m_size = uint64_t(st.st_size);
    return true;
}

void UpdatePackage::Adopt(int fd, uint64_t size)
{
    Close();
    m_fd = fd;
    m_size = size;
}

bool PackageView::Map(int fd, uint64_t offset, size_t length)
{
    Release();
    // mmap refuses a zero length, so such a request is turned away before the call.
    if (length == 0)
        return false;
    void *data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, off_t(offset));
    if (data == MAP_FAILED)
        return false;
    m_data = static_cast<const uint8_t *>(data);
    m_length = length;
    return true;
}

void PackageView::Release()
{
    if (m_data)
        ::munmap(const_cast<uint8_t *>(m_data), m_length);
    m_data = nullptr;
    m_length = 0;
}

bool OpenUpdatePackage(const std::string &path, PackageTexts texts, ILogSink &log, IPrompt &prompt,
                       UpdatePackage &package)
{
    const bool english = texts == PackageTexts::Dialog && IsEnglish();
    if (!package.OpenFile(path)) {
        prompt.Show(english ? "Please check if there's a update package which really exists or be readable"
                            : "请检查升级包是否存在或可读",
                    "提示信息");
        return false;
    }
    // An empty file is closed again, since there is nothing to send and a zero-length view cannot
    // be mapped.
    if (package.Size() == 0) {
        package.Close();
        if (english)
            prompt.Show("Please check if there is a non-empty update package", "Information");
        else
            prompt.Show("请检查升级包是否为空", "提示信息");
        return false;
    }
    char line[96];
    std::snprintf(line, sizeof line, english ? "The Update Package Size[%llu]\r\n" : "升级包大小[%llu]\r\n",
                  static_cast<unsigned long long>(package.Size()));
    log.AppendDebugLine(line, false);
    // The mapping is made view by view while streaming; a first view proves that the
    // file can be mapped at all before any miner is contacted.
    PackageView probe;
    // The first view covers the smaller of the size and 8 MiB: a 3 MiB package is mapped whole,
    // while a 100 MiB one is mapped only in its first 8 MiB. The probe is unmapped when it leaves
    // scope.
    const size_t first = package.Size() < kFirstViewLength ? size_t(package.Size()) : kFirstViewLength;
    if (!probe.Map(package.Descriptor(), 0, first)) {
        log.AppendDebugLine("CreateFileMapping for update failed\r\n", false);
        package.Close();
        return false;
    }
    return true;
}
