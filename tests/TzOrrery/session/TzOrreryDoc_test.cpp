// The document's hint hub and the shape of the engine tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TzOrrery/session/TzMachine.h"
#include "TzOrrery/session/TzMachineItem.h"
#include "TzOrrery/session/TzOrreryAppBase.h"
#include "TzOrrery/session/TzOrreryDoc.h"
#include "tests/TzOrrery/OrreryTestSupport.h"

namespace {

using namespace orrery_test;

// Passes on the hint's number and drops the sender and the hint object. Each test supplies a
// lambda that can record the hint or act on the document while the round is still going on.
class CallbackView : public CTzView {
 public:
  explicit CallbackView(std::function<void(int32_t)> onHint) : m_onHint(std::move(onHint)) {}
  void OnUpdate(CTzView*, int32_t hint, const TzHintObject&) override { m_onHint(hint); }

 private:
  std::function<void(int32_t)> m_onHint;
};

TEST(TzOrreryDoc, HintsSkipTheSenderAndViewsRemovedDuringARound) {
  CTzOrreryDoc document;
  std::vector<std::string> heard;
  // Declared ahead of the lambda that captures it by reference and filled in once secondView
  // exists, so RemoveView gets the real pointer by the time the round starts.
  CallbackView* second = nullptr;
  CallbackView first([&](int32_t hint) {
    heard.push_back("first " + std::to_string(hint));
    document.RemoveView(second);  // a page replaced by another while the hint goes round
  });
  CallbackView secondView([&](int32_t hint) { heard.push_back("second " + std::to_string(hint)); });
  second = &secondView;
  CallbackView sender([&](int32_t hint) { heard.push_back("sender " + std::to_string(hint)); });
  document.AddView(&first);
  document.AddView(&secondView);
  document.AddView(&sender);
  document.UpdateAllViews(&sender, 104);
  // Three views are registered: the first hears 104 and removes the second before its turn, and
  // the sender is passed over, which leaves one entry.
  EXPECT_EQ(heard, std::vector<std::string>{"first 104"});
}

TEST(TzOrreryDoc, AViewMayStopTheWindowFromClosingAndTheTitleDefaultsToNotConnected) {
  CTzOrreryDoc document;
  EXPECT_EQ(document.GetTitle(), "Not Connected");
  document.SetTitle("server7");
  EXPECT_EQ(document.GetTitle(), "server7");
  EXPECT_TRUE(document.CanClose());
  bool busy = true;
  CallbackView page([&](int32_t hint) {
    // CanClose asks the views by sending them kHintMayClose, and a view refuses by calling
    // SetMayClose(false) before its OnUpdate returns.
    if (hint == kHintMayClose && busy) document.SetMayClose(false);
  });
  document.AddView(&page);
  EXPECT_FALSE(document.CanClose());
  busy = false;
  EXPECT_TRUE(document.CanClose()) << "the flag is set again before each ask";
}

// Writes a node before its children, with two spaces per level, the caption and the type, then
// "collapsed" and the request code where they apply. Ad Sites sits at depth 2 with type 53 and
// request 61, so it gives "    Ad Sites 53 req 61". A request code of 0 stands for no request and
// is left out.
void Walk(const CTzMachineItem& node, int depth, std::vector<std::string>& out) {
  out.push_back(std::string(static_cast<size_t>(depth) * 2, ' ') + node.GetCaption() + " " +
                std::to_string(node.GetType()) + (node.IsCreatedCollapsed() ? " collapsed" : "") +
                (node.GetRequestCode() != 0 ? " req " + std::to_string(node.GetRequestCode()) : ""));
  for (size_t i = 0; i < node.GetChildCount(); ++i) Walk(*node.GetChild(i), depth + 1, out);
}

TEST(TzMachineCatalogue, TheTreeHasItsNodesInOrderWithTheirRequests) {
  ScratchHive hive;
  BoxRecorder boxes;  // the session below connects nowhere
  CTzOrreryAppBase app;
  CTzMachine session(app, std::string("nowhere"), std::string(""));
  std::vector<std::string> tree;
  for (size_t i = 0; i < session.GetTopNodeCount(); ++i) Walk(*session.GetTopNode(i), 0, tree);
  EXPECT_EQ(tree, (std::vector<std::string>{
                      "Tzmonitor 65",
                      "  Requests 1 req 1",
                      "  Performance 4",
                      "  Requesters 7 req 3",
                      "Tzfilter 70 collapsed",
                      "  Site Filter Settings 51 req 55",
                      "  Ad Database 52",
                      "    Ad Sites 53 req 61",
                      "Tzblock 50 collapsed",
                      "  Banned Sites 25 req 24",
                      "  Approved Sites 25 req 24",
                      "  Sievemark 33",
                      "Tzfetch 10 req 28",
                      "Tzschedule 14 req 9",
                      "Tzstore 18 collapsed req 48",
                      "  Don't Cache Sites 25 req 24",
                      "Tzadmin 6 collapsed",
                      "  Login 34",
                      "  Dialer 20 req 15",
                      "  Cascaded Proxy 13",
                      "  IP Ranges 37 req 44",
                  }));
  EXPECT_TRUE(session.IsClosed());
  // Lets the event loop run so that a notice posted for later reaches the recorder before it is
  // counted. The failed connection must be reported exactly once.
  PumpFor(20ms);
  EXPECT_EQ(boxes.Count("Unable to connect to the Corvantile engine."), 1u);
}

}  // namespace
