// A real user made for one test under a unique random name (useradd), in a
// group of its own or in a group given, removed again however the test ends.
// Only root can make one: made() is false elsewhere, and the test skips.
#pragma once

#include <sys/types.h>

#include <random>
#include <string>

#include "tests/support/support.h"

namespace testsupport {

class TemporaryUser {
public:
    explicit TemporaryUser(const std::string& group = "") {
        std::random_device seed;
        name_ = "tq2t" + std::to_string(std::uniform_int_distribution<unsigned>(100000, 999999)(seed));
        RunOptions options;
        options.arguments = {"-M", "-N", "-s", "/usr/sbin/nologin"};
        if (!group.empty()) options.arguments.insert(options.arguments.end(), {"-g", group});
        options.arguments.push_back(name_);
        made_ = RunProgram("/usr/sbin/useradd", options).exitCode == 0;
    }
    ~TemporaryUser() {
        if (!made_) return;
        RunOptions options;
        options.arguments = {name_};
        RunProgram("/usr/sbin/userdel", options);
    }
    TemporaryUser(const TemporaryUser&) = delete;
    TemporaryUser& operator=(const TemporaryUser&) = delete;
    bool made() const { return made_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool made_ = false;
};

// A group made for one test, removed again however the test ends.
class TemporaryGroup {
public:
    TemporaryGroup() {
        std::random_device seed;
        name_ = "tq2g" + std::to_string(std::uniform_int_distribution<unsigned>(100000, 999999)(seed));
        RunOptions options;
        options.arguments = {name_};
        made_ = RunProgram("/usr/sbin/groupadd", options).exitCode == 0;
    }
    ~TemporaryGroup() {
        if (!made_) return;
        RunOptions options;
        options.arguments = {name_};
        RunProgram("/usr/sbin/groupdel", options);
    }
    TemporaryGroup(const TemporaryGroup&) = delete;
    TemporaryGroup& operator=(const TemporaryGroup&) = delete;
    bool made() const { return made_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool made_ = false;
};

}  // namespace testsupport
