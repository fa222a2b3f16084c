#include "engine/zip/ZipArchive.h"

#include "engine/zip/ZipException.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <sys/stat.h>

CZipArchive::CZipArchive()
{
    m_centralDir.m_pStorage = &m_storage;
}

namespace {

// A zlib stream left open by an error (or by closing mid-entry after one) still owns its
// state; the recorded allocations are released here rather than leaked.
void ReleaseZlibLeftovers(std::list<void*>& allocations, z_stream& stream)
{
    for (void* p : allocations)
        std::free(p);
    allocations.clear();
    std::memset(&stream, 0, sizeof stream);
}

} // namespace

CZipArchive::~CZipArchive()
{
    ReleaseZlibLeftovers(m_zlibAllocations, m_info.m_stream);
}

void CZipArchive::Open(const std::string& path, int mode)
{
    if (!IsClosed())
        return;
    m_password.Free();
    m_iFileOpened = 0;
    m_finishOpenEntry = nullptr;
    m_storage.Open(path, mode);
    m_centralDir.Reset();
    m_centralDir.ReleaseAll(true);
    if (mode != zipOpen && mode != zipOpenReadOnly)
        return;
    try {
        m_centralDir.Read();
    } catch (...) {
        // Nothing usable: leave the object closed rather than half open.
        m_centralDir.ReleaseAll(true);
        m_storage.Close(true);
        throw;
    }
}

namespace {

std::optional<std::pair<std::uint64_t, std::uint64_t>> FileIdentity(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

} // namespace

std::optional<CZipArchive::DirectoryShare> CZipArchive::ShareDirectory() const
{
    // A list with changes the file does not hold yet would not describe it.
    if (IsClosed() || m_iFileOpened > 0 || !m_centralDir.m_bDirOnDisk || m_storage.m_pFile == nullptr)
        return std::nullopt;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
    if (m_storage.GetSpanMode() == 0) {
        identity = FileIdentity(m_storage.m_pFile->Descriptor());
    } else {
        // Split: the storage may be on any volume; readers open the last one, by its name.
        struct stat st {};
        if (::stat(m_storage.GetArchivePath().c_str(), &st) == 0)
            identity.emplace(st.st_dev, st.st_ino);
    }
    if (!identity)
        return std::nullopt;
    return DirectoryShare{&m_centralDir, identity->first, identity->second};
}

bool CZipArchive::OpenShared(const std::string& path, const DirectoryShare& share)
{
    if (!IsClosed() || share.directory == nullptr)
        return false;
    m_password.Free();
    m_iFileOpened = 0;
    m_finishOpenEntry = nullptr;
    m_storage.Open(path, zipOpenReadOnly);
    const auto identity = FileIdentity(m_storage.m_pFile->Descriptor());
    if (!identity || identity->first != share.device || identity->second != share.inode) {
        m_storage.Close(true);
        return false;
    }
    m_centralDir.Reset();
    m_centralDir.ReleaseAll(true);
    m_centralDir.ShareFrom(*share.directory);
    return true;
}

void CZipArchive::Close(bool afterException)
{
    if (afterException ? IsClosed(false) : IsClosed())
        return;
    DropDecoded();
    m_ahead.reset();
    if (!afterException) {
        if (m_iFileOpened != 0 && m_finishOpenEntry) {
            auto finish = std::move(m_finishOpenEntry);
            m_finishOpenEntry = nullptr;
            finish();
        }
        m_centralDir.Write();
    } else {
        m_info.m_buffer.Free();
        // A stream abandoned half-way was never ended: release what zlib still holds, so
        // that giving up on an entry does not leak its compression state.
        if (m_iFileOpened != 0)
            ReleaseZlibLeftovers(m_zlibAllocations, m_info.m_stream);
        m_chunked.reset();
        ReleasePendingInput();
        m_iFileOpened = 0;
        m_finishOpenEntry = nullptr;
    }
    m_centralDir.ReleaseAll(true);
    m_storage.Close(afterException);
}

void CZipArchive::FlushDirectory()
{
    if (IsClosed() || m_iFileOpened != 0 || m_storage.GetSpanMode() != 0 || m_centralDir.m_bDirOnDisk)
        return;
    m_centralDir.Write();
    m_storage.Flush();
    // The next change cuts the file back to where this directory starts, as with one read.
    m_centralDir.m_bDirOnDisk = true;
}

bool CZipArchive::IsClosed(bool archive) const
{
    if (archive)
        return m_storage.m_iCurrentDisk == -1;
    return m_storage.m_pFile == nullptr || !m_storage.m_pFile->IsOpen();
}

bool CZipArchive::SetPassword(std::string_view password)
{
    if (m_iFileOpened != 0)
        return false;
    // Data decoded with the old password is not handed out under a new one.
    DropDecoded();
    if (password.empty())
        m_password.Free();
    else
        m_password.Assign(password.data(), static_cast<std::uint32_t>(password.size()));
    return true;
}

int CZipArchive::GetEntryCount() const
{
    return static_cast<int>(m_centralDir.m_headers.size());
}

bool CZipArchive::GetEntryInfo(CZipFileHeader& header, std::uint32_t index) const
{
    if (IsClosed() || index >= m_centralDir.m_headers.size())
        return false;
    header = *m_centralDir.m_headers[index];
    if (!m_centralDir.m_bConvertNames) {
        header.ConvertCharset(false);
        header.ConvertSlashes(true);
    }
    return true;
}

std::optional<EntryDataFacts> CZipArchive::GetEntryFacts(std::uint32_t index) const
{
    if (IsClosed() || index >= m_centralDir.m_headers.size())
        return std::nullopt;
    return EntryDataFacts::Of(*m_centralDir.m_headers[index]);
}

int CZipArchive::FindEntry(std::string_view name, bool caseSensitive)
{
    if (IsClosed())
        return -1;
    m_centralDir.ConvertAllNames();
    if (!m_centralDir.m_bNameIndexEnabled) {
        EnableNameIndex(true);
    } else if (m_centralDir.m_nameIndex.empty()) {
        EnableNameIndex(false);
        EnableNameIndex(true);
    }
    const int at = m_centralDir.SearchNameIndex(name, caseSensitive);
    if (at < 0)
        return -1;
    return m_centralDir.m_nameIndex[static_cast<std::size_t>(at)].m_uIndex;
}

void CZipArchive::EnableNameIndex(bool on)
{
    if (IsClosed() || m_centralDir.m_bNameIndexEnabled == on)
        return;
    m_centralDir.m_bNameIndexEnabled = on;
    if (on)
        m_centralDir.BuildNameIndex();
    else
        m_centralDir.m_nameIndex.clear();
}

bool CZipArchive::IsEntryDirectory(std::uint32_t index) const
{
    if (IsClosed())
        return false;
    if (index >= m_centralDir.m_headers.size()) {
        if (m_centralDir.m_bHeaderDamaged)
            throw std::invalid_argument("entry number out of range");
        return false;
    }
    return m_centralDir.m_headers[index]->IsDirectory();
}

bool CZipArchive::IsAnyEntryEncrypted() const
{
    if (IsClosed())
        return false;
    return std::any_of(m_centralDir.m_headers.begin(), m_centralDir.m_headers.end(),
                       [](const auto& h) { return h->IsEncrypted() && !h->IsDirectory(); });
}

std::vector<int> CZipArchive::FindEntries(std::string_view name, bool caseSensitive)
{
    std::vector<int> found;
    if (IsClosed())
        return found;
    m_centralDir.ConvertAllNames();
    // Through the name index: a job naming every entry of a large archive looks each one up,
    // and a pass over all entries per name made that quadratic (a minute for 70,000 entries).
    if (!m_centralDir.m_bNameIndexEnabled) {
        EnableNameIndex(true);
    } else if (m_centralDir.m_nameIndex.size() != m_centralDir.m_headers.size()) {
        EnableNameIndex(false);
        EnableNameIndex(true);
    }
    const auto stored = [](const CZipFindFast& f) {
        const std::string_view n = f.m_pHeader->m_fileName.View();
        return n.substr(0, n.find('\0'));
    };
    const auto compare = [caseSensitive](std::string_view a, std::string_view b) {
        return caseSensitive ? CZipCentralDir::CollateNames(a, b) : CZipCentralDir::CompareNoCase(a, b);
    };
    // The index is ordered by the name without case, then with case: the entries sought lie
    // next to each other in it.
    const auto& index = m_centralDir.m_nameIndex;
    auto it = std::lower_bound(index.begin(), index.end(), name, [&](const CZipFindFast& f, std::string_view n) {
        return compare(stored(f), n) < 0;
    });
    for (; it != index.end() && compare(stored(*it), name) == 0; ++it)
        found.push_back(static_cast<int>(it->m_uIndex));
    std::sort(found.begin(), found.end());
    return found;
}

void CZipArchive::RaiseError(int code) const
{
    throw CZipException(code, IsClosed() ? std::string() : m_storage.GetArchivePath());
}

void CZipArchive::CheckZlibResult(int result) const
{
    if (result == Z_OK || result == Z_NEED_DICT)
        return;
    RaiseError(result);
}

void* CZipArchive::ZlibAlloc(void* opaque, unsigned items, unsigned size)
{
    void* p = std::calloc(items, size);
    if (p && opaque)
        static_cast<std::list<void*>*>(opaque)->push_back(p);
    return p;
}

void CZipArchive::ZlibFree(void* opaque, void* address)
{
    if (opaque)
        static_cast<std::list<void*>*>(opaque)->remove(address);
    std::free(address);
}
