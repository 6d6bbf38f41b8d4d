#pragma once

#include <string>
#include <vector>

#include "common/records/ErrorSink.h"

// Keeps every report in order; a full disk shows as the kind -1 between the two reports.
class RecordingSink : public CErrorSink {
 public:
  struct Report {
    int32_t kind;
    int32_t code;
    std::string text;
  };
  static constexpr int32_t kDiskFullCall = -1;

  void ReportError(int32_t kind, int32_t code, const std::string& text) override {
    reports.push_back({kind, code, text});
  }
  void OnDiskFull() override { reports.push_back({kDiskFullCall, 0, ""}); }

  std::vector<Report> reports;
};
