// Calls that arrive after the command runtime shut down are still answered, each once, in the
// words of their command's family; the answers are printed one per line.

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "common/json.h"
#include "lib/dispatch.h"

namespace {

class CountingResponder : public lumaret::Responder {
public:
    void resolve(std::string text) override { add("ok " + text); }
    void reject(std::string text) override { add("err " + text); }
    std::string text() {
        std::lock_guard lock(mutex_);
        return std::to_string(count_) + " " + text_;
    }

private:
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        ++count_;
        text_ = std::move(text);
    }
    std::mutex mutex_;
    int count_ = 0;
    std::string text_;
};

void run(const char* name) {
    auto responder = std::make_shared<CountingResponder>();
    bool known = lumaret::dispatch_command({name, lumaret::json::Value::object(), false, responder});
    std::printf("%s %s\n", known ? "known" : "unknown", responder->text().c_str());
}

}  // namespace

int main() {
    lumaret::shutdown_command_runtime();
    run("get_app_version");
    run("sync_vault_now");
    run("open_attachment");
    run("list_vault_tree");
    run("no_such_command");
    return 0;
}
