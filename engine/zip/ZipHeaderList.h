#pragma once
// The entry list of a central directory: the headers it owns, or the list of another
// directory of the same archive, shared read only (CZipArchive::OpenShared). Sharing lets
// the threads that test ahead read one copy of a large directory instead of one each. A
// shared list is never changed through this one: adding or removing raises, and clear() only
// lets go of it. The owner keeps its list unchanged while it is shared.

#include "engine/zip/ZipFileHeader.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

class CZipHeaderList {
public:
    using Element = std::unique_ptr<CZipFileHeader>;
    using Vector = std::vector<Element>;
    using const_iterator = Vector::const_iterator;

    std::size_t size() const { return List().size(); }
    bool empty() const { return List().empty(); }
    const Element& operator[](std::size_t i) const { return List()[i]; }
    const Element& at(std::size_t i) const { return List().at(i); }
    const Element& back() const { return List().back(); }
    const_iterator begin() const { return List().begin(); }
    const_iterator end() const { return List().end(); }

    void push_back(Element header) { Own().push_back(std::move(header)); }
    const_iterator erase(const_iterator at) { return Own().erase(at); }
    void clear()
    {
        m_shared = nullptr;
        m_own.clear();
    }

    // Reads from's headers from now on, until clear(); from must outlive that, unchanged.
    void Share(const CZipHeaderList& from)
    {
        m_own.clear();
        m_shared = &from.List();
    }
    bool IsShared() const { return m_shared != nullptr; }

private:
    const Vector& List() const { return m_shared != nullptr ? *m_shared : m_own; }
    Vector& Own()
    {
        if (m_shared != nullptr)
            throw std::logic_error("a shared entry list is read only");
        return m_own;
    }

    Vector m_own;
    const Vector* m_shared = nullptr;
};
