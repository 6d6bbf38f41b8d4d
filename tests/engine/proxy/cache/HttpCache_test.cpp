#include "engine/proxy/cache/HttpCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/proxy/cache/HttpCacheEntry.h"
#include "engine/proxy/records/HttpDate.h"
#include "platform/core/Clock.h"
#include "tests/common/records/RecordingSink.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kStart = 1700000000;

class FakeHooks : public CHttpCacheHooks {
 public:
  std::string GetCacheFolder() const override { return folder; }
  int32_t GetDiskSize() const override { return diskSize; }
  int32_t GetMemorySize() const override { return memorySize; }
  int32_t GetStoreIndexAfter() const override { return 60; }
  bool IsNoCacheHost(const CHttpHeader& request) const override { return request.m_host == noCacheHost; }
  int32_t GetAddressClientCount() const override { return clients; }

  std::string folder;
  int32_t diskSize = 50;
  int32_t memorySize = 0;
  std::string noCacheHost = "blocked.example";
  int32_t clients = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every regular file below `root`.
std::vector<std::string> FilesBelow(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  return files;
}

class HttpCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_hooks.folder = m_temp.Path() + "/cache/";
    fs::create_directories(m_hooks.folder);
    tz::SetWallTimeSource([this] { return m_now; });
  }
  void TearDown() override { tz::SetWallTimeSource({}); }

  std::unique_ptr<CHttpCache> MakeCache() {
    return std::make_unique<CHttpCache>("Corvantile.HTTP", m_hooks, &m_sink);
  }

  static CHttpHeader Request(const std::string& host, const std::string& path, uint32_t fetch = 1,
                             const std::string& extra = "") {
    CHttpHeader request("GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n" + extra + "\r\n");
    request.m_connectionId = fetch;
    return request;
  }

  // Passes the response in chunks of `chunkSize` bytes (the first holds the header block) and
  // returns the results of the stores.
  std::vector<CHttpCache::StoreResult> StoreAll(CHttpCache& cache, const CHttpHeader& request,
                                                const std::string& body, int64_t lastModified = kStart - 1000,
                                                const std::string& extra = "", size_t chunkSize = 4096) {
    const std::string block =
        "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nLast-Modified: " + FormatHttpDate(lastModified) +
        "\r\n" + extra + "\r\n";
    const std::string all = block + body;
    std::vector<CHttpCache::StoreResult> results;
    CHttpHeader response(block);
    for (size_t at = 0, index = 0; at < all.size() || index == 0; at += chunkSize, ++index) {
      response.m_currentChunkIndex = static_cast<int32_t>(index);
      m_chunks.push_back(all.substr(at, chunkSize));
      response.m_currentChunk = m_chunks.back();
      results.push_back(cache.Store(request, response));
    }
    return results;
  }

  bool Fetch(CHttpCache& cache, const std::string& host, const std::string& path, const std::string& body,
             int64_t lastModified = kStart - 1000) {
    const CHttpHeader request = Request(host, path);
    StoreAll(cache, request, body, lastModified);
    return cache.Finish(request, true);
  }

  // Chunk 0 of the document for `path` on host "h" as a connection serves a hit: its body
  // from memory when there is one, else from its file (the one kept open, or opened now).
  static bool ServeHit(CHttpCache& cache, const std::string& path, std::string* chunk) {
    CHttpHeader request = Request("h", path);
    CHttpCache::Servable servable = cache.FindServable(request);
    if (!servable.document) return false;
    CHttpCache::LookupFacts facts;
    facts.document = servable.document;
    facts.memoryBody = servable.memory;
    CHttpCache::OpenFile file = servable.file;
    if (!facts.memoryBody && !file.fd) file = cache.OpenDocumentFile(*servable.document);
    const int fd = file.fd ? file.fd->Get() : -1;
    const int64_t size = facts.memoryBody ? static_cast<int64_t>(facts.memoryBody->size()) : file.size;
    facts.fileMtime = file.mtime;
    facts.file = file.fd;
    bool modified = true;
    return cache.Lookup(request, 0, chunk, &modified, fd, size, &facts);
  }

  std::string Folder() const { return m_hooks.folder; }

  testsupport::TempHome m_temp;
  FakeHooks m_hooks;
  RecordingSink m_sink;
  int64_t m_now = kStart;
  std::vector<std::string> m_chunks;
};

TEST_F(HttpCacheTest, CommittedFileIsTheBodyWithTheDocumentsModificationTime) {
  auto cache = MakeCache();
  std::string body;
  for (int i = 0; i < 3000; ++i) body += "line " + std::to_string(i) + "\n";
  const CHttpHeader request = Request("www.example.com", "/docs/page.html");
  const auto results = StoreAll(*cache, request, body, kStart - 5000);
  ASSERT_GT(results.size(), 3u);
  for (CHttpCache::StoreResult result : results) EXPECT_EQ(result, CHttpCache::kStored);
  const std::string file = Folder() + "www.example.com%2f/docs%2f/page.html";
  // Nothing is visible under the document's name before the commit.
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(cache->Finish(request, true));
  EXPECT_EQ(ReadFile(file), body);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, kStart - 5000);
  EXPECT_EQ(cache->GetSizeTotal(), static_cast<int64_t>(body.size()));
  EXPECT_EQ(FilesBelow(Folder()), std::vector<std::string>{file});  // no temporary file left
}

TEST_F(HttpCacheTest, NamesOnDiskAreEscapedAndNeverCollide) {
  auto cache = MakeCache();
  const struct {
    std::string host;
    std::string path;
    std::string file;
  } cases[] = {
      {"h", "/", "h%2f/!!!!!!!_root_file_!!!!!!!.html"},
      {"h", "/a/b?x=[1]", "h%2f/a%2f/b%3fx=%5b1%5d"},
      {"h", "/a/b", "h%2f/a%2f/b"},
      {"h", "/a/b/", "h%2f/a%2f/b%2f/!!!!!!!_root_file_!!!!!!!.html"},
      {"h", "/!!!!!!!_root_file_!!!!!!!.html",
       "h%2f/%21%21%21%21%21%21%21_root_file_%21%21%21%21%21%21%21.html"},
      {"h:81", "/a/b", "h%3a81%2f/a%2f/b"},
      {"h", "/x/./y/../z", "h%2f/x%2f/z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + c.path);
    ASSERT_TRUE(Fetch(*cache, c.host, c.path, "body of " + c.host + c.path));
    EXPECT_EQ(ReadFile(Folder() + c.file), "body of " + c.host + c.path);
  }
  EXPECT_EQ(cache->GetHostCount(), 2);
}

TEST_F(HttpCacheTest, HostileNamesNeverWriteOutsideTheCacheFolder) {
  auto cache = MakeCache();
  const struct {
    std::string host;
    std::string path;
  } cases[] = {
      {"h", "/../../../outside"},
      {"h", "/a/../../../outside"},
      {"h", "/%2e%2e/%2e%2e/outside"},
      {"..", "/outside"},
      {"..", "/../x"},
      {".", "/.."},
      {"h", "/..\\..\\outside"},
      {"h", "/a/..%2f..%2foutside"},
      {"h", "/.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + c.path);
    CHttpHeader request = Request("x", c.path);
    request.m_host = c.host;  // as an absolute-form request line could give it
    StoreAll(*cache, request, "payload");
    cache->Finish(request, true);
  }
  for (const std::string& file : FilesBelow(m_temp.Path())) {
    EXPECT_EQ(file.compare(0, Folder().size(), Folder()), 0) << file;
    const std::string real = fs::canonical(file).string();
    EXPECT_EQ(real.compare(0, fs::canonical(Folder()).string().size(), fs::canonical(Folder()).string()), 0)
        << real;
  }
  EXPECT_GE(cache->GetDocumentCount(), 1);
}

TEST_F(HttpCacheTest, RefusedStores) {
  auto cache = MakeCache();
  const CHttpHeader post("POST /form HTTP/1.0\r\nHost: h\r\n\r\n");
  EXPECT_EQ(StoreAll(*cache, post, "x")[0], CHttpCache::kNotStored);
  EXPECT_EQ(StoreAll(*cache, Request("h", "/c"), "x", kStart, "Set-Cookie: id=1\r\n")[0],
            CHttpCache::kNoCache);
  EXPECT_EQ(StoreAll(*cache, Request("h", "/p", 1, "Cookie: PaSsWord=1\r\n"), "x")[0], CHttpCache::kNoCache);
  EXPECT_EQ(StoreAll(*cache, Request("blocked.example", "/"), "x")[0], CHttpCache::kNoCache);
  {
    // The cookie rule is for text responses only.
    const CHttpHeader request = Request("h", "/img", 1, "Cookie: pass=1\r\n");
    CHttpHeader response("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n");
    response.m_currentChunk = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\npng";
    EXPECT_EQ(cache->Store(request, response), CHttpCache::kStored);
    cache->Finish(request, false);
  }
  // A name longer than a file name can be is not stored, and no error is reported for it.
  EXPECT_EQ(StoreAll(*cache, Request("h", "/" + std::string(300, 'n')), "x")[0], CHttpCache::kNotStored);
  EXPECT_EQ(cache->GetDocumentCount(), 0);
  EXPECT_TRUE(m_sink.reports.empty());

  // A chunk out of order is refused and the response can still end.
  const CHttpHeader request = Request("h", "/order");
  CHttpHeader response("HTTP/1.0 200 OK\r\n\r\n");
  response.m_currentChunkIndex = 1;
  response.m_currentChunk = "late";
  EXPECT_EQ(cache->Store(request, response), CHttpCache::kRefused);
}

TEST_F(HttpCacheTest, TwoFetchesOfOneUrlNeverSpliceADocument) {
  auto cache = MakeCache();
  const CHttpHeader first = Request("h", "/page", 1);
  const CHttpHeader second = Request("h", "/page", 2);
  const std::string a(10000, 'a');
  const std::string b(10000, 'b');
  // Interleaved: the second fetch's chunks are all refused, its end drops nothing.
  const auto firstResults = StoreAll(*cache, first, a, kStart - 10, "", 4096);
  const auto secondResults = StoreAll(*cache, second, b, kStart - 10, "", 4096);
  for (CHttpCache::StoreResult result : firstResults) EXPECT_EQ(result, CHttpCache::kStored);
  for (CHttpCache::StoreResult result : secondResults) EXPECT_EQ(result, CHttpCache::kRefused);
  EXPECT_FALSE(cache->Finish(second, false));
  EXPECT_FALSE(cache->Finish(second, true));
  ASSERT_TRUE(cache->Finish(first, true));
  EXPECT_EQ(ReadFile(Folder() + "h%2f/page"), a);

  // A held copy is replaced only by a newer one.
  EXPECT_EQ(StoreAll(*cache, Request("h", "/page", 3), b, kStart - 20)[0], CHttpCache::kRefused);
  EXPECT_EQ(ReadFile(Folder() + "h%2f/page"), a);
  const CHttpHeader newer = Request("h", "/page", 4);
  EXPECT_EQ(StoreAll(*cache, newer, b, kStart + 10)[0], CHttpCache::kStored);
  ASSERT_TRUE(cache->Finish(newer, true));
  EXPECT_EQ(ReadFile(Folder() + "h%2f/page"), b);
  EXPECT_EQ(cache->GetSizeTotal(), 10000);
}

TEST_F(HttpCacheTest, DiscardedResponseLeavesNoFileAndNoEmptyFolders) {
  auto cache = MakeCache();
  const CHttpHeader request = Request("h", "/deep/er/file");
  StoreAll(*cache, request, std::string(9000, 'z'));
  EXPECT_FALSE(cache->Finish(request, false));
  EXPECT_TRUE(FilesBelow(Folder()).empty());
  EXPECT_FALSE(fs::exists(Folder() + "h%2f"));
  EXPECT_EQ(cache->GetHostCount(), 0);
}

TEST_F(HttpCacheTest, EvictionRemovesTheOldestFirstAndAnEmptiedHostsFolder) {
  m_hooks.diskSize = 1;  // 1,024,000 bytes
  auto cache = MakeCache();
  const std::string body(400000, 'x');
  m_now = kStart + 100;
  ASSERT_TRUE(Fetch(*cache, "old.example", "/a", body));
  m_now = kStart + 200;
  ASSERT_TRUE(Fetch(*cache, "mid.example", "/b", body));
  m_now = kStart + 300;
  ASSERT_TRUE(Fetch(*cache, "new.example", "/c", body));
  EXPECT_LE(cache->GetSizeTotal(), CHttpCache::kDiskSizeUnit);
  EXPECT_EQ(cache->GetSizeTotal(), 800000);
  EXPECT_FALSE(fs::exists(Folder() + "old.example%2f"));
  EXPECT_TRUE(fs::exists(Folder() + "mid.example%2f/b"));
  EXPECT_TRUE(fs::exists(Folder() + "new.example%2f/c"));
  EXPECT_EQ(cache->GetHostCount(), 2);
}

TEST_F(HttpCacheTest, IndexSurvivesARestart) {
  {
    auto cache = MakeCache();
    ASSERT_TRUE(Fetch(*cache, "h", "/one", "first"));
    ASSERT_TRUE(Fetch(*cache, "g:8080", "/two/", "second!"));
    EXPECT_TRUE(cache->IsDirty());
  }  // saved on the way out
  EXPECT_TRUE(fs::exists(Folder() + "Corvantile.HTTP"));
  m_hooks.diskSize = 0;
  {
    auto cache = MakeCache();
    EXPECT_EQ(cache->GetDocumentCount(), 2);
    EXPECT_EQ(cache->GetHostCount(), 2);
    EXPECT_EQ(cache->GetSizeTotal(), 12);
    EXPECT_FALSE(cache->IsDirty());
    // The loaded documents are the cache's own: eviction to a zero limit removes their files.
    cache->Finish(Request("none", "/"), true);
    EXPECT_EQ(cache->GetDocumentCount(), 0);
    EXPECT_FALSE(fs::exists(Folder() + "h%2f"));
    EXPECT_FALSE(fs::exists(Folder() + "g%3a8080%2f"));
  }
}

// A document's index bytes in field order: sizes 32 bits, times unsigned 32-bit seconds; read
// back, the same bytes and a document on disk.
TEST(HttpCacheEntryBytes, CurrentVersionInFieldOrderAndReadBack) {
  CHttpCacheEntry document;
  document.m_path = "/p";
  document.m_lastModified = kStart - 3;
  document.m_storedTime = kStart - 2;
  document.m_usedTime = kStart - 1;
  document.m_reserved = 0x1'0000'0007;
  document.m_size = 5;
  document.m_contentType = "text/plain";
  document.m_status = 302;
  document.m_location = "http://l.test/";
  document.m_cookie = "c=1";
  document.m_hasExpires = true;
  document.m_expires = kStart + 9;
  document.m_noCache = true;
  tz::Archive out;
  document.Serialize(out);
  EXPECT_FALSE(document.m_onDisk);

  tz::Archive expected;
  expected.WriteInt32(7);
  expected.WriteString("/p");
  expected.WriteTime(kStart - 3);
  expected.WriteTime(kStart - 2);
  expected.WriteTime(kStart - 1);
  expected.WriteUInt32(7);
  expected.WriteUInt32(5);
  expected.WriteString("text/plain");
  expected.WriteInt32(302);
  expected.WriteString("http://l.test/");
  expected.WriteString("c=1");
  expected.WriteBool(true);
  expected.WriteTime(kStart + 9);
  expected.WriteBool(true);
  ASSERT_EQ(out.GetBytes(), expected.GetBytes());

  CHttpCacheEntry back;
  tz::Archive in(expected.GetBytes());
  back.Serialize(in);
  EXPECT_TRUE(in.AtEnd());
  EXPECT_TRUE(back.m_onDisk);
  EXPECT_EQ(back.m_usedTime, kStart - 1);
  EXPECT_EQ(back.m_reserved, 7);
  EXPECT_EQ(back.m_location, "http://l.test/");
  EXPECT_EQ(back.m_expires, kStart + 9);
  tz::Archive again;
  back.Serialize(again);
  EXPECT_EQ(again.GetBytes(), expected.GetBytes());
}

TEST_F(HttpCacheTest, OlderDocumentVersionLoadsWithDefaults) {
  tz::Archive ar;
  ar.WriteInt32(1);
  ar.WriteUInt32(0);
  ar.WriteUInt32(5);
  ar.WriteCount(1);
  ar.WriteObjectTag("CHttpHostCacheEntry", 1);
  ar.WriteInt32(1);
  ar.WriteString("h");
  ar.WriteString("192.0.2.1");
  ar.WriteUInt32(0);
  ar.WriteUInt32(5);
  ar.WriteCount(1);
  ar.WriteObjectTag("CHttpCacheEntry", 1);
  ar.WriteInt32(4);
  ar.WriteString("/old");
  ar.WriteTime(kStart - 50);
  ar.WriteTime(kStart - 40);
  ar.WriteTime(kStart - 30);
  ar.WriteUInt32(0);
  ar.WriteUInt32(5);
  ar.WriteString("text/plain");
  ar.WriteInt32(200);
  ar.WriteString("");
  {
    std::ofstream out(Folder() + "Corvantile.HTTP", std::ios::binary);
    out << ar.GetBytes();
  }
  auto cache = MakeCache();
  EXPECT_EQ(cache->GetDocumentCount(), 1);
  EXPECT_EQ(cache->GetSizeTotal(), 5);
  EXPECT_EQ(cache->GetLastError(), 0);
}

TEST_F(HttpCacheTest, CorruptIndexIsSetAsideAndTheBackupLoads) {
  {
    auto cache = MakeCache();
    ASSERT_TRUE(Fetch(*cache, "h", "/one", "first"));
    ASSERT_TRUE(cache->Save());
    ASSERT_TRUE(Fetch(*cache, "h", "/two", "second"));
    ASSERT_TRUE(cache->Save());  // the first save is the backup now
  }
  {
    std::ofstream out(Folder() + "Corvantile.HTTP", std::ios::binary | std::ios::trunc);
    out << std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x09\x00\xff\xff", 16);
  }
  auto cache = MakeCache();
  EXPECT_TRUE(fs::exists(Folder() + "Corvantile.HTTP.Bad"));
  EXPECT_EQ(cache->GetDocumentCount(), 1);
  EXPECT_FALSE(m_sink.reports.empty());
}

TEST_F(HttpCacheTest, WriteFailureIsReportedAndTheDocumentDropped) {
  auto cache = MakeCache();
  {
    std::ofstream blocker(Folder() + "h%2f");  // a file where the host folder belongs
  }
  const CHttpHeader request = Request("h", "/a/b");
  StoreAll(*cache, request, "body");
  EXPECT_FALSE(cache->Finish(request, true));
  ASSERT_FALSE(m_sink.reports.empty());
  EXPECT_EQ(m_sink.reports[0].kind, kErrorFile);
  EXPECT_EQ(cache->GetDocumentCount(), 0);
  EXPECT_EQ(cache->GetSizeTotal(), 0);
}

TEST_F(HttpCacheTest, ClearAndDeleteRemovesOnlyTheCachesOwnFiles) {
  auto cache = MakeCache();
  ASSERT_TRUE(Fetch(*cache, "h", "/a/b", "body"));
  ASSERT_TRUE(cache->Save());
  const std::string outside = m_temp.Path() + "/outside%2f";
  fs::create_directories(outside);
  { std::ofstream(outside + "/keep") << "keep"; }
  { std::ofstream(Folder() + "notes.txt") << "mine"; }
  fs::create_directory_symlink(outside, Folder() + "link%2f");
  cache->ClearAndDelete();
  EXPECT_EQ(cache->GetDocumentCount(), 0);
  EXPECT_TRUE(fs::is_directory(Folder()));
  EXPECT_FALSE(fs::exists(Folder() + "h%2f"));
  EXPECT_FALSE(fs::exists(Folder() + "Corvantile.HTTP"));
  EXPECT_TRUE(fs::exists(Folder() + "notes.txt"));
  EXPECT_EQ(ReadFile(outside + "/keep"), "keep");
}

TEST_F(HttpCacheTest, SaveIfDueWaitsForTheIntervalAndForNoAddressClients) {
  auto cache = MakeCache();
  ASSERT_TRUE(Fetch(*cache, "h", "/a", "body"));
  m_now += 30;
  cache->SaveIfDue();
  EXPECT_TRUE(cache->IsDirty());
  m_now += 60;
  m_hooks.clients = 1;
  cache->SaveIfDue();
  EXPECT_TRUE(cache->IsDirty());
  m_hooks.clients = 0;
  cache->SaveIfDue();
  EXPECT_FALSE(cache->IsDirty());
  EXPECT_TRUE(fs::exists(Folder() + "Corvantile.HTTP"));
}

TEST_F(HttpCacheTest, CommittedDocumentIsServedInChunksWithItsHeader) {
  auto cache = MakeCache();
  std::string body;
  for (int i = 0; i < 9000; ++i) body += static_cast<char>('a' + i % 26);
  ASSERT_TRUE(Fetch(*cache, "h", "/big", body, kStart - 7));
  const auto document = cache->FindDocument(Request("h", "/big"));
  ASSERT_NE(document, nullptr);
  EXPECT_TRUE(document->ReadChunk(0, nullptr, "Corvantile/1.0"));
  std::string served;
  std::string chunk;
  ASSERT_TRUE(document->ReadChunk(0, &chunk, "Corvantile/1.0"));
  EXPECT_EQ(chunk.rfind("HTTP/1.0 200 OK\r\nServer: Corvantile/1.0\r\nContent-type: text/html\r\nDate: " +
                            FormatHttpDate(kStart - 7) + "\r\nContent-length: 9000\r\n\r\n",
                        0),
            0u);
  served = chunk.substr(chunk.find("\r\n\r\n") + 4);
  for (int32_t index = 1; index < 10; ++index) {
    if (!document->ReadChunk(index, &chunk, "Corvantile/1.0")) break;
    EXPECT_LE(chunk.size(), 4096u);
    served += chunk;
  }
  EXPECT_EQ(served, body);
  EXPECT_FALSE(document->ReadChunk(3, &chunk, "Corvantile/1.0"));
}

TEST_F(HttpCacheTest, MovedResponseHasNoFileAndServesTheMovedPage) {
  auto cache = MakeCache();
  const CHttpHeader request = Request("h", "/old");
  const std::string block = "HTTP/1.0 302 Found\r\nLocation: http://h/new\r\n\r\n";
  CHttpHeader response(block);
  response.m_currentChunk = block;
  ASSERT_EQ(cache->Store(request, response), CHttpCache::kStored);
  ASSERT_TRUE(cache->Finish(request, true));
  EXPECT_TRUE(FilesBelow(Folder()).empty());
  const auto document = cache->FindDocument(request);
  ASSERT_NE(document, nullptr);
  std::string page;
  ASSERT_TRUE(document->ReadChunk(0, &page, "Corvantile/1.0"));
  EXPECT_EQ(page.rfind("HTTP/1.0 302 Moved Temporarily\r\n", 0), 0u);
  EXPECT_NE(page.find("Location: http://h/new\r\n"), std::string::npos);
  EXPECT_NE(page.find("<A HREF=\"http://h/new\">here</A>"), std::string::npos);
  EXPECT_FALSE(document->ReadChunk(1, &page, "Corvantile/1.0"));
}

// Stores, commits, drops and evictions from several threads: the totals must match the
// files left on disk and no temporary file may remain.
TEST_F(HttpCacheTest, ConcurrentFetchesKeepTotalsAndFilesInStep) {
  m_hooks.diskSize = 1;
  auto cache = MakeCache();
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      std::vector<std::string> chunks;
      for (uint32_t i = 0; i < 40; ++i) {
        const std::string path = "/p" + std::to_string(i % 7);
        CHttpHeader request("GET " + path + " HTTP/1.0\r\nHost: host" + std::to_string(i % 3) + "\r\n\r\n");
        request.m_connectionId = t * 1000 + i + 1;
        const std::string block = "HTTP/1.0 200 OK\r\nDate: " + FormatHttpDate(kStart + i) + "\r\n\r\n";
        const std::string all = block + std::string(60000 + 1000 * t, static_cast<char>('a' + t));
        CHttpHeader response(block);
        for (size_t at = 0, index = 0; at < all.size(); at += 4096, ++index) {
          response.m_currentChunkIndex = static_cast<int32_t>(index);
          chunks.push_back(all.substr(at, 4096));
          response.m_currentChunk = chunks.back();
          cache->Store(request, response);
        }
        cache->Finish(request, i % 5 != 0);
      }
    });
  }
  // A reader serves, touches and saves while the writers run.
  std::atomic<bool> writing{true};
  std::thread reader([&cache, &writing] {
    std::string chunk;
    for (int round = 0; round < 100000 && writing; ++round) {
      CHttpHeader request("GET /p" + std::to_string(round % 7) + " HTTP/1.0\r\nHost: host" +
                          std::to_string(round % 3) + "\r\n\r\n");
      bool modified = true;
      for (int32_t index = 0; index < 20 && cache->Lookup(request, index, &chunk, &modified) == 1; ++index) {
      }
      if (round % 10 == 0) cache->Touch(request);
      if (round % 50 == 0) cache->Save();
    }
  });
  // The configuration server deletes the cache's contents now and then meanwhile.
  std::thread deleter([&cache, &writing] {
    for (int round = 0; round < 4 && writing; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      cache->ClearAndDelete();
    }
  });
  for (auto& thread : threads) thread.join();
  writing = false;
  reader.join();
  deleter.join();
  int64_t onDisk = 0;
  for (const std::string& file : FilesBelow(Folder())) {
    EXPECT_EQ(file.find("%tmp"), std::string::npos) << file;
    if (file.find("Corvantile.HTTP") != std::string::npos) continue;  // the index the reader saved
    onDisk += static_cast<int64_t>(fs::file_size(file));
  }
  EXPECT_EQ(onDisk, cache->GetSizeTotal());
  EXPECT_LE(cache->GetSizeTotal(), CHttpCache::kDiskSizeUnit);
}

TEST_F(HttpCacheTest, BodiesAKilledEngineWasWritingAreRemovedWhenTheCacheOpens) {
  auto committed = MakeCache();
  ASSERT_TRUE(Fetch(*committed, "h", "/kept", "kept"));
  ASSERT_TRUE(committed->Save());
  committed.reset();
  const std::string body(20000, 'b');
  // An engine killed while two bodies arrive: nothing of its own ends them.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto cache = MakeCache();
    StoreAll(*cache, Request("h", "/a", 7), body);
    StoreAll(*cache, Request("g", "/b/c", 8), body);
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const auto temporary = [&] {
    std::vector<std::string> left;
    for (const std::string& file : FilesBelow(Folder())) {
      if (file.find("%tmp") != std::string::npos) left.push_back(file);
    }
    return left;
  };
  ASSERT_EQ(temporary().size(), 2u);

  auto cache = MakeCache();
  EXPECT_TRUE(temporary().empty());
  // The committed copy stays, and the same bodies are kept when they come again.
  EXPECT_EQ(ReadFile(Folder() + "h%2f/kept"), "kept");
  EXPECT_TRUE(Fetch(*cache, "h", "/a", body));
  EXPECT_TRUE(Fetch(*cache, "g", "/b/c", body));
  EXPECT_EQ(ReadFile(Folder() + "g%2f/b%2f/c"), body);
  EXPECT_EQ(cache->GetSizeTotal(), static_cast<int64_t>(4 + 2 * body.size()));
  EXPECT_TRUE(temporary().empty());
}

TEST_F(HttpCacheTest, LookupServesCommittedCopiesByTheRules) {
  auto cache = MakeCache();
  ASSERT_TRUE(Fetch(*cache, "h", "/doc", "cached body", kStart - 100));
  std::string chunk;
  bool modified = false;
  CHttpHeader plain = Request("h", "/doc");
  ASSERT_EQ(cache->Lookup(plain, 0, &chunk, &modified), 1);
  EXPECT_TRUE(modified);
  EXPECT_EQ(chunk.substr(chunk.find("\r\n\r\n") + 4), "cached body");
  EXPECT_EQ(plain.m_cachedStoredTime, kStart);

  const struct {
    std::string method;
    std::string extra;
    int32_t served;
    bool modified;
  } cases[] = {
      {"GET", "If-Modified-Since: " + FormatHttpDate(kStart - 100) + "\r\n", 0, false},
      {"GET", "If-Modified-Since: " + FormatHttpDate(kStart - 101) + "\r\n", 1, true},
      {"HEAD", "", 0, true},
      {"POST", "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.extra);
    CHttpHeader request(c.method + " /doc HTTP/1.0\r\nHost: h\r\n" + c.extra + "\r\n");
    modified = true;
    EXPECT_EQ(cache->Lookup(request, 0, &chunk, &modified), c.served);
    EXPECT_EQ(modified, c.modified);
  }
  CHttpHeader other = Request("h", "/missing");
  EXPECT_EQ(cache->Lookup(other, 0, nullptr, &modified), 0);

  // Touch makes the copy the newest in the age order.
  m_now = kStart + 500;
  ASSERT_TRUE(Fetch(*cache, "h", "/second", "2"));
  m_now = kStart + 900;
  CHttpHeader touch = Request("h", "/doc");
  cache->Touch(touch);
  EXPECT_EQ(touch.m_cachedStoredTime, kStart + 900);
  // One byte over the limit: the oldest copy goes, which is /second now, not /doc.
  m_hooks.diskSize = 1;
  m_now = kStart + 1000;
  ASSERT_TRUE(Fetch(*cache, "h", "/big", std::string(CHttpCache::kDiskSizeUnit - 11, 'b')));
  EXPECT_TRUE(fs::exists(Folder() + "h%2f/doc"));
  EXPECT_FALSE(fs::exists(Folder() + "h%2f/second"));
  EXPECT_EQ(cache->GetSizeTotal(), CHttpCache::kDiskSizeUnit);
}

TEST_F(HttpCacheTest, UncacheableResponsesAndDocuments) {
  auto cache = MakeCache();
  EXPECT_EQ(StoreAll(*cache, Request("h", "/te"), "5\r\nhello\r\n0\r\n\r\n", kStart,
                     "Transfer-Encoding: chunked\r\n")[0],
            CHttpCache::kNoCache);
  // Stored, but a server's no-cache keeps it from being served. An expired copy is still
  // found: whether it may go unasked is its own header's word.
  ASSERT_TRUE(Fetch(*cache, "h", "/nc", "x"));
  const CHttpHeader ncRequest = Request("h", "/nc2");
  StoreAll(*cache, ncRequest, "y", kStart - 10, "Pragma: no-cache\r\n");
  ASSERT_TRUE(cache->Finish(ncRequest, true));
  CHttpHeader lookup = Request("h", "/nc2");
  std::string chunk;
  bool modified = true;
  EXPECT_EQ(cache->Lookup(lookup, 0, &chunk, &modified), 0);
  const CHttpHeader expRequest = Request("h", "/exp");
  StoreAll(*cache, expRequest, "z", kStart - 10, "Expires: " + FormatHttpDate(kStart + 60) + "\r\n");
  ASSERT_TRUE(cache->Finish(expRequest, true));
  CHttpHeader expLookup = Request("h", "/exp");
  CHttpCache::LookupFacts facts;
  EXPECT_EQ(cache->Lookup(expLookup, 0, &chunk, &modified, -1, -1, &facts), 1);
  ASSERT_NE(facts.header, nullptr);
  EXPECT_TRUE(facts.header->IsFresh(m_now));
  m_now = kStart + 60;
  EXPECT_EQ(cache->Lookup(expLookup, 0, &chunk, &modified, -1, -1, &facts), 1);
  EXPECT_FALSE(facts.header->IsFresh(m_now));

  // A probe of a document whose file has gone forgets it.
  fs::remove(Folder() + "h%2f/nc");
  CHttpHeader gone = Request("h", "/nc");
  EXPECT_EQ(cache->Lookup(gone, 0, nullptr, &modified), 0);
  EXPECT_EQ(cache->GetDocumentCount(), 2);
}

TEST_F(HttpCacheTest, ClearForgetsDocumentsKeepsCommittedFilesAndDropsUnfinishedOnes) {
  auto cache = MakeCache();
  ASSERT_TRUE(Fetch(*cache, "h", "/kept", "kept"));
  const CHttpHeader arriving = Request("h", "/arriving", 7);
  StoreAll(*cache, arriving, std::string(5000, 'q'));
  cache->Clear();
  EXPECT_EQ(cache->GetDocumentCount(), 0);
  EXPECT_EQ(cache->GetSizeTotal(), 0);
  EXPECT_EQ(FilesBelow(Folder()), std::vector<std::string>{Folder() + "h%2f/kept"});
  // The fetch that was arriving ends without effect.
  EXPECT_FALSE(cache->Finish(arriving, true));
  EXPECT_EQ(FilesBelow(Folder()).size(), 1u);
}

// A browser's look at a document: served (with its own header block in `chunk`) or not.
bool Served(CHttpCache& cache, const std::string& host, const std::string& path, std::string* chunk,
            int fd = -1, int64_t fileSize = -1) {
  CHttpHeader request("GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
  bool modified = true;
  CHttpCache::LookupFacts facts;
  return cache.Lookup(request, 0, chunk, &modified, fd, fileSize, &facts) && facts.header != nullptr;
}

TEST_F(HttpCacheTest, TheStoredHeaderSurvivesARestartAndGoesWithItsDocument) {
  const std::string fields = "Content-Encoding: gzip\r\nETag: \"v1\"\r\nCache-Control: max-age=600\r\n";
  {
    auto cache = MakeCache();
    const CHttpHeader request = Request("h", "/z");
    StoreAll(*cache, request, "zipped", kStart - 100, fields);
    ASSERT_TRUE(cache->Finish(request, true));
    ASSERT_TRUE(cache->Save());
  }
  m_now = kStart + 60;
  auto cache = MakeCache();
  std::string chunk;
  ASSERT_TRUE(Served(*cache, "h", "/z", &chunk));
  EXPECT_EQ(chunk.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << chunk;
  for (const char* line : {"Content-Encoding: gzip", "ETag: \"v1\"", "Age: 60", "Content-length: 6"}) {
    EXPECT_NE(chunk.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line << " in\n" << chunk;
  }
  EXPECT_EQ(chunk.substr(chunk.size() - 6), "zipped");
  EXPECT_TRUE(fs::exists(Folder() + "Corvantile.HTTP.Headers"));
  // Code 20 takes the headers with the documents.
  cache->ClearAndDelete();
  EXPECT_FALSE(fs::exists(Folder() + "Corvantile.HTTP.Headers"));
  EXPECT_TRUE(FilesBelow(Folder()).empty());
}

// The index and the headers are two files: a kill between their saves leaves each with a
// different save. A document then loses its header (it is fetched again) and is never
// served with another save's fields; the next fetch replaces it whatever its dates.
TEST_F(HttpCacheTest, HeadersOfAnotherSaveAreNotTakenAndTheDocumentIsFetchedAgain) {
  const CHttpHeader request = Request("h", "/d");
  {
    auto cache = MakeCache();
    StoreAll(*cache, request, "body", kStart - 100, "ETag: \"a\"\r\n");
    ASSERT_TRUE(cache->Finish(request, true));
    ASSERT_TRUE(cache->Save());
    fs::copy_file(Folder() + "Corvantile.HTTP.Headers", Folder() + "older");
    m_now = kStart + 10;
    CHttpHeader touched = request;
    cache->Touch(touched, "HTTP/1.0 304 Not Modified\r\nETag: \"a\"\r\nX-New: 1\r\n\r\n", kStart + 10);
    ASSERT_TRUE(cache->Save());
  }
  // The index of the second save beside the headers of the first.
  fs::rename(Folder() + "older", Folder() + "Corvantile.HTTP.Headers");
  fs::remove(Folder() + "Corvantile.HTTP.Headers.Backup");
  auto cache = MakeCache();
  EXPECT_EQ(cache->GetDocumentCount(), 1);
  std::string chunk;
  EXPECT_FALSE(Served(*cache, "h", "/d", &chunk));
  // The engine's own probe (the prefetcher's) still finds the body.
  CHttpHeader probe = request;
  probe.m_probe = true;
  bool modified = true;
  EXPECT_TRUE(cache->Lookup(probe, 0, nullptr, &modified));
  // Not newer than the held copy, but that copy cannot be served: this one takes its place.
  const auto results = StoreAll(*cache, Request("h", "/d", 2), "body", kStart - 100, "ETag: \"a\"\r\n");
  EXPECT_EQ(results[0], CHttpCache::kStored);
  ASSERT_TRUE(cache->Finish(Request("h", "/d", 2), true));
  EXPECT_TRUE(Served(*cache, "h", "/d", &chunk));
}

TEST_F(HttpCacheTest, ADamagedHeadersFileBeforeTheStartLeavesTheIndexAndFetchesTheDocumentsAgain) {
  {
    auto cache = MakeCache();
    ASSERT_TRUE(Fetch(*cache, "h", "/one", "first"));
    ASSERT_TRUE(cache->Save());
  }
  for (const char* name : {"Corvantile.HTTP.Headers", "Corvantile.HTTP.Headers.Backup"}) {
    if (!fs::exists(Folder() + name)) continue;
    std::ofstream(Folder() + name, std::ios::binary | std::ios::trunc) << "\x01\x00\x00\x00\xff\xff\xff\x7f";
  }
  auto cache = MakeCache();
  EXPECT_EQ(cache->GetDocumentCount(), 1);
  std::string chunk;
  EXPECT_FALSE(Served(*cache, "h", "/one", &chunk));
}

TEST_F(HttpCacheTest, AFileThatIsNotTheDocumentsIsNeverServedWithItsHeader) {
  // A later copy of the path put its file there before a kill; the index is the earlier one.
  for (const std::string later : {"a later, longer copy", "ORIGINAL"}) {
    SCOPED_TRACE(later);
    {
      auto cache = MakeCache();
      ASSERT_TRUE(Fetch(*cache, "h", "/f", "original"));
      ASSERT_TRUE(cache->Save());
    }
    const std::string file = Folder() + "h%2f/f";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << later;
    auto cache = MakeCache();
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    std::string chunk;
    CHttpHeader request("GET /f HTTP/1.0\r\nHost: h\r\n\r\n");
    bool modified = true;
    CHttpCache::LookupFacts facts;
    facts.fileMtime = info.st_mtime;
    EXPECT_FALSE(cache->Lookup(request, 0, &chunk, &modified, fd, info.st_size, &facts));
    ::close(fd);
    EXPECT_EQ(cache->GetDocumentCount(), 0);
    cache->ClearAndDelete();
  }
}

// Headers are kept in memory: however small the bodies, they hold at most a quarter of the
// disk limit, the oldest going first.
TEST_F(HttpCacheTest, HeadersHoldAtMostAQuarterOfTheDiskLimit) {
  m_hooks.diskSize = 1;
  auto cache = MakeCache();
  const std::string big = "X-Big: " + std::string(30000, 'h') + "\r\n";
  for (int i = 0; i < 12; ++i) {
    m_now = kStart + i;
    const CHttpHeader request = Request("h", "/small" + std::to_string(i));
    StoreAll(*cache, request, "b", kStart - 100, big, 65536);
    ASSERT_TRUE(cache->Finish(request, true));
    EXPECT_LE(cache->GetHeaderTotal(), CHttpCache::kDiskSizeUnit / 4);
  }
  EXPECT_LT(cache->GetDocumentCount(), 12);
  EXPECT_GT(cache->GetDocumentCount(), 4);
  EXPECT_EQ(cache->FindDocument(Request("h", "/small0")), nullptr);
  EXPECT_NE(cache->FindDocument(Request("h", "/small11")), nullptr);
  cache->Clear();
  EXPECT_EQ(cache->GetHeaderTotal(), 0);
}

// Copies in memory hold at most MemorySize; the least recently served give way, and a
// document larger than the bound a copy may have is read from its file each time.
TEST_F(HttpCacheTest, CopiesInMemoryStayWithinMemorySizeTheLeastRecentlyServedGoingFirst) {
  m_hooks.memorySize = 1;
  auto cache = MakeCache();
  const std::string body(CHttpCache::kMaxMemoryDocument - 2000, 'm');
  const int64_t fit = CHttpCache::kDiskSizeUnit / static_cast<int64_t>(body.size());
  auto serve = [&](const std::string& path) {
    std::string chunk;
    return ServeHit(*cache, path, &chunk);
  };
  for (int i = 0; i < fit + 2; ++i) {
    ASSERT_TRUE(Fetch(*cache, "h", "/m" + std::to_string(i), body, kStart - 100));
    ASSERT_TRUE(serve("/m" + std::to_string(i)));
    EXPECT_LE(cache->GetMemoryTotal(), CHttpCache::kDiskSizeUnit);
  }
  EXPECT_EQ(cache->GetMemoryTotal(), fit * static_cast<int64_t>(body.size()));
  // The first two gave way to the later ones; served again, one comes back in place of the
  // least recently served.
  const auto first = cache->FindDocument(Request("h", "/m0"));
  EXPECT_EQ(cache->MemoryBody(*first), nullptr);
  ASSERT_TRUE(serve("/m0"));
  EXPECT_NE(cache->MemoryBody(*first), nullptr);
  EXPECT_EQ(cache->MemoryBody(*cache->FindDocument(Request("h", "/m2"))), nullptr);
  // Larger than a copy in memory may be: served from its file only.
  ASSERT_TRUE(Fetch(*cache, "h", "/large", std::string(CHttpCache::kMaxMemoryDocument + 1, 'l')));
  ASSERT_TRUE(serve("/large"));
  EXPECT_EQ(cache->MemoryBody(*cache->FindDocument(Request("h", "/large"))), nullptr);
}

// Hits run on many connection threads at once, beside the fetch that replaces the document
// and the memory limit that takes copies out of memory: every hit is one stored copy whole,
// its header's length its body's, whether it came from memory or from the file.
TEST_F(HttpCacheTest, HitsOnManyThreadsWhileNewCopiesReplaceTheDocumentServeWholeCopiesOnly) {
  m_hooks.memorySize = 1;
  auto cache = MakeCache();
  constexpr int kVersions = 40;
  auto bodyOf = [](int version) {
    return std::string(2000 + version, static_cast<char>('a' + version % 26));
  };
  // Each version newer than the last, so that it takes the place of the copy held.
  auto store = [&](const std::string& path, int version) {
    const CHttpHeader request = Request("h", path, static_cast<uint32_t>(version + 1));
    const std::string block = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nLast-Modified: " +
                              FormatHttpDate(kStart - 10000 + version) + "\r\n\r\n";
    const std::string all = block + bodyOf(version);
    CHttpHeader response(block);
    response.m_currentChunkIndex = 0;
    response.m_currentChunk = all;
    if (cache->Store(request, response) != CHttpCache::kStored) return false;
    return cache->Finish(request, true);
  };
  ASSERT_TRUE(store("/doc", 0));
  // Other documents, each as large as a copy in memory may be, served in turn: memory cannot
  // hold them all, and copies keep giving way, the document's among them.
  const std::string big(CHttpCache::kMaxMemoryDocument - 1000, 'z');
  const int others = static_cast<int>(CHttpCache::kDiskSizeUnit / static_cast<int64_t>(big.size())) + 8;
  std::atomic<bool> done{false};
  std::atomic<int> hits{0};
  std::atomic<int> wrong{0};
  auto hit = [&](const std::string& path, std::string* body) {
    std::string chunk;
    if (!ServeHit(*cache, path, &chunk)) return false;
    const size_t end = chunk.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    *body = chunk.substr(end + 4);
    std::string head = chunk.substr(0, end + 2);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.find("\r\ncontent-length: " + std::to_string(body->size()) + "\r\n") != std::string::npos;
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20000 && !done.load(); ++i) {
        std::string body;
        if (!hit("/doc", &body)) continue;  // between the old copy's end and the new one's commit
        hits.fetch_add(1);
        bool known = false;
        for (int v = 0; v < kVersions && !known; ++v) known = body == bodyOf(v);
        if (!known) wrong.fetch_add(1);
      }
    });
  }
  std::thread other([&] {
    std::string body;
    for (int i = 0; i < 5 * others && !done.load(); ++i) {
      const std::string path = "/big" + std::to_string(i % others);
      const CHttpHeader request = Request("h", path, 1000 + static_cast<uint32_t>(i));
      const std::string block = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
      const std::string all = block + big;
      CHttpHeader response(block);
      response.m_currentChunkIndex = 0;
      response.m_currentChunk = all;
      if (cache->Store(request, response) == CHttpCache::kStored) cache->Finish(request, true);
      hit(path, &body);
    }
  });
  for (int version = 1; version < kVersions; ++version) {
    EXPECT_TRUE(store("/doc", version));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done.store(true);
  for (auto& reader : readers) reader.join();
  other.join();
  EXPECT_GT(hits.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // The last copy is the one served now, from memory once it is there.
  std::string last;
  ASSERT_TRUE(hit("/doc", &last));
  EXPECT_EQ(last, bodyOf(kVersions - 1));
  EXPECT_LE(cache->GetMemoryTotal(), CHttpCache::kDiskSizeUnit);
}

// A hit finds what it serves from (the body in memory, the file kept open), then looks at
// the document: a newer copy that took the document's place in between is neither served
// with the older body (its header, the older bytes) nor thrown away as a file that is not
// its own. Both for a body in memory and for one from its file.
TEST_F(HttpCacheTest, ACopyReplacedBetweenFindingAHitAndServingItIsNoHitAndTheNewCopyStays) {
  m_hooks.memorySize = 1;
  auto cache = MakeCache();
  struct Case {
    const char* path;
    size_t size;  // of the first copy; the second is 100 bytes longer
  };
  for (const Case& c : {Case{"/small", 1000}, Case{"/large", CHttpCache::kMaxMemoryDocument + 5000}}) {
    SCOPED_TRACE(c.path);
    auto store = [&](int version) {
      const CHttpHeader request = Request("h", c.path, static_cast<uint32_t>(version + 1));
      StoreAll(*cache, request, std::string(c.size + 100 * version, static_cast<char>('a' + version)),
               kStart - 1000 + version, "ETag: \"v" + std::to_string(version) + "\"\r\n");
      return cache->Finish(request, true);
    };
    ASSERT_TRUE(store(0));
    std::string chunk;
    ASSERT_TRUE(ServeHit(*cache, c.path, &chunk));  // now in memory, or its file held
    CHttpHeader request = Request("h", c.path);
    CHttpCache::Servable found = cache->FindServable(request);
    ASSERT_NE(found.document, nullptr);
    ASSERT_TRUE(found.memory != nullptr || found.file.fd != nullptr);

    ASSERT_TRUE(store(1));
    CHttpCache::LookupFacts facts;
    facts.document = found.document;
    facts.memoryBody = found.memory;
    facts.file = found.file.fd;
    facts.fileMtime = found.file.mtime;
    const int fd = found.file.fd ? found.file.fd->Get() : -1;
    const int64_t size = found.memory ? static_cast<int64_t>(found.memory->size()) : found.file.size;
    bool modified = false;
    chunk.clear();
    EXPECT_FALSE(cache->Lookup(request, 0, &chunk, &modified, fd, size, &facts)) << chunk.substr(0, 200);

    ASSERT_NE(cache->FindDocument(Request("h", c.path)), nullptr) << "the new copy was dropped";
    ASSERT_TRUE(ServeHit(*cache, c.path, &chunk));
    EXPECT_NE(chunk.find("ETag: \"v1\""), std::string::npos);
    const size_t end = chunk.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(chunk.substr(end + 4, 10), std::string(10, 'b'));
  }
}

}  // namespace
