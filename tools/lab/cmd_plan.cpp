// orlix-lab plan DIR TASK: builds the plan for a task file's request against
// the lab, exactly as the WinPE task run would, and prints it. Planning only
// reads the lab, so nothing in it changes.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "internal/base/format.h"
#include "internal/base/json_reader.h"
#include "internal/base/json_writer.h"
#include "internal/models/request/operation_request.h"
#include "internal/platform/lab/lab.h"
#include "internal/service/operation.h"
#include "tools/lab/commands.h"

namespace orlix::labtool {

namespace {

Result<std::string> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(errorf("open task file %s failed", path));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(errorf("read task file %s failed", path));
    return text.str();
}

// The task's request, after the same type and version checks as the task run.
Result<models::BuildOperationPlanRequest> readTaskRequest(const std::string& path) {
    const std::string text = TRY(readWholeFile(path));
    auto doc = JsonValue::parse(text);
    if (!doc) return fail(errorf("parse WinPE task: %w", doc.error()));
    auto task = TRY(JsonObjectReader::open(*doc, "OperationWinPETask"));
    std::string type;
    int64_t version = 0;
    TRY(task.get("type", type));
    TRY(task.get("version", version));
    if (type != "operation") return fail(errorf("unsupported WinPE task type %q", type));
    if (version != 1) return fail(errorf("unsupported WinPE task version %d for %s", version, type));
    models::BuildOperationPlanRequest request;
    if (auto r = task.get("request", request); !r) return fail(errorf("parse WinPE task: %w", r.error()));
    return request;
}

}  // namespace

int runPlan(Args args) {
    if (args.size() != 2) return usage("plan");
    const std::string dir(args[0]);
    const std::string taskPath(args[1]);

    auto request = readTaskRequest(taskPath);
    if (!request) {
        std::fprintf(stderr, "%s\n", request.error().text().c_str());
        return 1;
    }
    auto machine = lab::LabMachine::open(dir);
    if (!machine) {
        std::fprintf(stderr, "%s\n", machine.error().text().c_str());
        return 1;
    }
    platform::ScopedPlatform bind(**machine);
    auto plan = service::BuildOperationPlan(*request);
    if (!plan) {
        std::fprintf(stderr, "%s\n", plan.error().text().c_str());
        return 1;
    }
    const std::string out = toJson(*plan, JsonStyle::Indented);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace orlix::labtool
