/*
 * Keeps a tree of site lists and answers whether a URL is banned or approved and whether a host
 * may be cached. The list owns its records through m_sites, while the pattern vectors and the
 * don't-cache map hold bare pointers to them, so a site must leave these indexes before it is
 * changed or destroyed. Loading and adding go through Enter, removal through Withdraw, and
 * ChangeSite through both. Handle lookups and URL tests go on into the child lists by recursion.
 */
#include "common/records/Sites.h"

#include <algorithm>
#include <utility>

#include "common/records/WildcardMatch.h"

namespace {

// The least bytes that a site (base part, version, three empty texts) and a child list
// (version, three numbers, an empty name) take, to check counts read from a file.
constexpr size_t kMinSiteBytes = 8 + 4 + 3;
constexpr size_t kMinChildBytes = 4 + 12 + 1;

uint32_t ReadCount(tz::Archive& ar, size_t minBytesEach, const char* what) {
  const uint32_t count = ar.ReadUInt32();
  // Dividing the bytes left, instead of multiplying the count, cannot overflow: with 30 bytes left
  // and 15 per site, a count of 2 passes and 3 throws before any site is made.
  if (count > ar.GetBytesLeft() / minBytesEach) {
    throw tz::ArchiveError(tz::ArchiveError::Kind::kBadData,
                           std::string(what) + " count " + std::to_string(count) + " exceeds the bytes left");
  }
  return count;
}

void EraseOne(std::vector<const CSite*>& sites, const CSite* site) {
  auto it = std::find(sites.begin(), sites.end(), site);
  if (it != sites.end()) sites.erase(it);
}

}  // namespace

std::string CSites::LowerHost(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

void CSites::Serialize(tz::Archive& ar) {
  const bool whole = !m_child;
  if (ar.IsStoring()) {
    ar.WriteUInt32(kVersion);
    if (whole) {
      ar.WriteUInt32(static_cast<uint32_t>(m_sites.size()));
      for (const auto& site : m_sites) site->Serialize(ar);
      ar.WriteUInt32(static_cast<uint32_t>(m_children.size()));
      for (const auto& child : m_children) child->Serialize(ar);
    }
    ar << m_child << m_enabled << m_parent << m_name;
    return;
  }

  Clear();
  const uint32_t version = ar.ReadUInt32();
  if (whole) {
    const uint32_t count = ReadCount(ar, kMinSiteBytes, "site");
    for (uint32_t i = 0; i < count; ++i) {
      auto site = std::make_unique<CSite>();
      site->Serialize(ar);
      AddSite(std::move(site));
    }
  }
  // Version 1 data ends here, so m_enabled, m_parent and m_name keep the values they had before
  // the load; Clear does not reset them.
  if (version < 2) return;
  if (whole) {
    const uint32_t count = ReadCount(ar, kMinChildBytes, "child list");
    for (uint32_t i = 0; i < count; ++i) {
      auto child = std::make_unique<CSites>(true);
      child->Serialize(ar);
      m_children.push_back(std::move(child));
    }
  }
  bool childAsRead = false;  // the role comes from where the list is read, see the header
  ar >> childAsRead >> m_enabled >> m_parent >> m_name;
}

// The indexes are emptied before the sites they point to, so no index holds a pointer to a
// destroyed site.
void CSites::Clear() {
  m_bannedPatterns.clear();
  m_approvedPatterns.clear();
  m_dontCache.clear();
  m_sites.clear();
  m_children.clear();
}

void CSites::Enter(const CSite* site) {
  switch (site->GetKind()) {
    case CSite::Kind::kBannedPattern:
      m_bannedPatterns.push_back(site);
      break;
    case CSite::Kind::kApprovedPattern:
      m_approvedPatterns.push_back(site);
      break;
    case CSite::Kind::kDontCacheHost:
      // A later site with the same lower-cased host replaces the earlier one, so the map holds one
      // site per host; Withdraw relies on this.
      m_dontCache[LowerHost(site->m_address)] = site;
      break;
    case CSite::Kind::kBannedHost:
    case CSite::Kind::kApprovedHost:
    case CSite::Kind::kNone:
      break;  // host verdicts are marked by the owner of the list
  }
}

// Must run while the site still has the flags and address it was entered with, because the kind
// and the map key are worked out from them again. A site that is in neither pattern vector passes
// through EraseOne without effect.
void CSites::Withdraw(const CSite* site) {
  EraseOne(m_bannedPatterns, site);
  EraseOne(m_approvedPatterns, site);
  if (site->GetKind() != CSite::Kind::kDontCacheHost) return;
  const std::string key = LowerHost(site->m_address);
  auto it = m_dontCache.find(key);
  // If sites A and B both name one host and B was entered last, the entry is B's: withdrawing A
  // stops here, and withdrawing B goes on to put A back.
  if (it == m_dontCache.end() || it->second != site) return;
  m_dontCache.erase(it);
  // Another don't-cache site of the same host keeps the host in the map.
  for (const auto& other : m_sites) {
    if (other.get() != site && other->GetKind() == CSite::Kind::kDontCacheHost &&
        LowerHost(other->m_address) == key) {
      m_dontCache[key] = other.get();
      break;
    }
  }
}

CSite* CSites::AddSite(std::unique_ptr<CSite> site) {
  m_sites.push_back(std::move(site));
  // The indexes keep the address of the site itself, which stays put when m_sites grows, since
  // only the owning pointers move.
  Enter(m_sites.back().get());
  return m_sites.back().get();
}

std::unique_ptr<CSite> CSites::RemoveSite(uint32_t handle) {
  auto it = std::find_if(m_sites.begin(), m_sites.end(),
                         [&](const std::unique_ptr<CSite>& site) { return site->GetObjectId() == handle; });
  if (it == m_sites.end()) return nullptr;
  // Withdraw reads the site and has to come before the move, which leaves the slot in m_sites
  // null.
  Withdraw(it->get());
  std::unique_ptr<CSite> site = std::move(*it);
  m_sites.erase(it);
  return site;
}

CSite* CSites::FindSite(uint32_t handle) const {
  auto it = std::find_if(m_sites.begin(), m_sites.end(),
                         [&](const std::unique_ptr<CSite>& site) { return site->GetObjectId() == handle; });
  return it == m_sites.end() ? nullptr : it->get();
}

CSite* CSites::FindSiteInTree(uint32_t handle, CSites** owner) {
  if (CSite* site = FindSite(handle)) {
    if (owner) *owner = this;
    return site;
  }
  for (const auto& child : m_children) {
    if (CSite* site = child->FindSiteInTree(handle, owner)) return site;
  }
  return nullptr;
}

// Changing an address from "a.com" to "b.com" takes out the key "a.com" first and then enters
// "b.com"; entering without withdrawing would leave the old key pointing at the site. A pattern
// site moves to the end of its vector.
void CSites::ChangeSite(CSite* site, const std::function<void(CSite& site)>& change) {
  Withdraw(site);
  change(*site);
  Enter(site);
}

CSites* CSites::FindList(uint32_t id) {
  if (id == 0 || id == GetObjectId()) return this;
  for (const auto& child : m_children) {
    if (CSites* list = child->FindList(id)) return list;
  }
  return nullptr;
}

CSites* CSites::AddChild(std::unique_ptr<CSites> child) {
  m_children.push_back(std::move(child));
  return m_children.back().get();
}

void CSites::AssignHandles(const std::function<uint32_t()>& next) {
  const uint32_t owner = m_child ? GetObjectId() : 0;
  for (const auto& site : m_sites) {
    site->SetObjectId(next());
    site->m_owningListId = owner;
  }
  for (const auto& child : m_children) {
    // The child needs its handle before the recursion, which stores it as the owner of the child's
    // sites. With handles counting from 1, two top sites get 1 and 2, a child list 3, and its site
    // 4 with owner 3.
    child->SetObjectId(next());
    child->AssignHandles(next);
  }
}

void CSites::ForEachSite(const std::function<void(const CSite& site)>& visit) const {
  for (const auto& site : m_sites) visit(*site);
  for (const auto& child : m_children) child->ForEachSite(visit);
}

bool CSites::MatchBannedUrl(std::string_view url) const {
  // A disabled list answers for its whole branch: its children are not asked, even when they are
  // enabled.
  if (!m_enabled) return false;
  for (const CSite* site : m_bannedPatterns) {
    if (FindText(url, site->m_address, site->m_ignoreCase) != std::string_view::npos ||
        WildcardMatch(site->m_address, url, site->m_ignoreCase)) {
      return true;
    }
  }
  return std::any_of(m_children.begin(), m_children.end(),
                     [&](const std::unique_ptr<CSites>& child) { return child->MatchBannedUrl(url); });
}

bool CSites::MatchApprovedUrl(std::string_view url) const {
  if (!m_enabled) return false;
  for (const CSite* site : m_approvedPatterns) {
    if (WildcardMatch(site->m_address, url, site->m_ignoreCase)) return true;
  }
  return std::any_of(m_children.begin(), m_children.end(),
                     [&](const std::unique_ptr<CSites>& child) { return child->MatchApprovedUrl(url); });
}

bool CSites::MayCacheHost(std::string_view host) const {
  // Unlike the URL tests, this looks at neither m_enabled nor the child lists.
  return m_dontCache.count(LowerHost(host)) == 0;
}
