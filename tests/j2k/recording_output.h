// A diagnostic sink that keeps the text of every warning the codec raises.
#pragma once

#include <string>
#include <vector>

#include "j2k/diagnostics.h"

namespace j2ktest {

class RecordingOutput : public BDiagnOutput {
public:
    void Warning(const BDiagnDescr& d) override { warnings.push_back(d.Message().c_str()); }
    std::vector<std::string> warnings;
};

} // namespace j2ktest
