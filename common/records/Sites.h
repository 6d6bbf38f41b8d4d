#pragma once

#include "common/records/RecordsScope.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/records/Site.h"
#include "common/records/TzObject.h"

// A list of sites and the lists below it: the engine keeps one top list, whose form is the
// ".Sites" file. The list owns its sites and keeps the indexes that the URL and host tests
// use: its banned patterns, its approved patterns, and its don't-cache hosts by lower-cased
// name. Every site that enters the list goes through those indexes, so the sites are
// reached only through the methods below.
//
// Not thread-safe: the engine's owner of the top list holds its lock around every call.
class CSites : public CTzObject {
 public:
  // Version 1 held the sites alone.
  static constexpr uint32_t kVersion = 2;

  // A top list; a child list is made with CSites(true).
  CSites() = default;
  explicit CSites(bool child) : m_child(child) {}
  ~CSites() override = default;
  // A list owns its sites; Assign copies one list into another of the same role (top or
  // child) by its bytes.
  CSites(const CSites&) = delete;
  CSites& operator=(const CSites&) = delete;

  const char* GetClassName() const override { return "CSites"; }

  // The version; for a top list then the site count, the sites, the child-list count and
  // each child list in this form (which leaves out a child's sites and children); then the
  // child flag, the enabled flag, the parent word and the name. Loading replaces the whole
  // list and enters every site read. The child flag read is not taken: a list is a top or
  // a child list by where it is read, since the two forms differ (a top list that took a
  // child flag would write none of its sites).
  void Serialize(tz::Archive& ar) override;

  bool IsChild() const { return m_child; }

  // Takes the site, appends it and enters it in the indexes; returns it.
  CSite* AddSite(std::unique_ptr<CSite> site);
  // Takes the site with that handle out of this list (not its children) and out of the
  // indexes; null when this list has none.
  std::unique_ptr<CSite> RemoveSite(uint32_t handle);
  // The site with that handle in this list alone, or null.
  CSite* FindSite(uint32_t handle) const;
  // The site with that handle here or in a child list, depth first, and the list that holds
  // it; null when none has it.
  CSite* FindSiteInTree(uint32_t handle, CSites** owner = nullptr);
  // Changes `site`, one of this list's, through `change`, and enters it again afterwards.
  void ChangeSite(CSite* site, const std::function<void(CSite& site)>& change);

  // This list when `id` is 0 or its own handle, else the child list with that handle,
  // depth first; null when none has it.
  CSites* FindList(uint32_t id);

  // Gives every child list and every site a handle from `next`, and every site the owning
  // list id of the list that holds it (0 in a top list, else the child list's handle).
  void AssignHandles(const std::function<uint32_t()>& next);

  // Every site of this list and then of each child list, depth first.
  void ForEachSite(const std::function<void(const CSite& site)>& visit) const;
  size_t GetSiteCount() const { return m_sites.size(); }
  size_t GetChildCount() const { return m_children.size(); }
  CSites* GetChild(size_t index) const { return m_children[index].get(); }
  // Appends a child list (the engine makes none; tests and files do).
  CSites* AddChild(std::unique_ptr<CSites> child);

  // True when a banned pattern of this enabled list, or of an enabled child list, finds
  // the URL: as a text it contains, or else as a wildcard pattern.
  bool MatchBannedUrl(std::string_view url) const;
  // True when an approved pattern of this enabled list, or of an enabled child list,
  // matches the whole URL as a wildcard pattern.
  bool MatchApprovedUrl(std::string_view url) const;
  // False when the host, compared lower-cased, is one of this list's don't-cache hosts.
  bool MayCacheHost(std::string_view host) const;

  // Host names compare lower-cased (ASCII letters only, as the URL patterns fold case).
  static std::string LowerHost(std::string_view host);

  bool m_enabled = true;
  uint32_t m_parent = 0;  // 0 for the top list
  std::string m_name;     // empty for the top list

 private:
  void Enter(const CSite* site);
  void Withdraw(const CSite* site);
  void Clear();

  bool m_child = false;
  std::vector<std::unique_ptr<CSite>> m_sites;
  std::vector<std::unique_ptr<CSites>> m_children;
  std::vector<const CSite*> m_bannedPatterns;
  std::vector<const CSite*> m_approvedPatterns;
  std::unordered_map<std::string, const CSite*> m_dontCache;
};
