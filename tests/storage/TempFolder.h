// A real folder for one test, made with mkdtemp and removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "nelk-kit-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp could not make a test folder";
        // The path itself may run through a link (a linked temp folder); the kit reports real
        // paths, so the tests compare against the real one.
        char real[PATH_MAX];
        path = realpath(pattern.c_str(), real) ? real : pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path; }
    std::string Child(const std::string& name) const { return path + "/" + name; }

    std::string Write(const std::string& name, const std::string& contents = "") const
    {
        std::ofstream(Child(name), std::ios::binary) << contents;
        return Child(name);
    }
    std::string Folder(const std::string& name) const
    {
        std::filesystem::create_directories(Child(name));
        return Child(name);
    }
    std::string Link(const std::string& name, const std::string& target) const
    {
        std::filesystem::create_symlink(target, Child(name));
        return Child(name);
    }

private:
    std::string path;
};

// Runs a test body in another working folder and goes back afterwards.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder)
        : previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous); }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path previous;
};
