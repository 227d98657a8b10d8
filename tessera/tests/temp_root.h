/*
 * Gives each file test a private directory under /tmp and points the library's IO root at it, so
 * that names given to the library and names given to the helpers reach the same files. SetUp fills
 * m_root, from which the helpers build their paths; TearDown deletes the tree and then resets the
 * two process-wide path settings for the next test.
 */
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <tessera/io.h>

// A fresh temporary directory made the IO root (IO path empty) for one test,
// removed with everything in it afterwards. Helpers read and write its files
// directly through the system, by root-relative name with '/'.
class TempRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to
        // a literal.
        char pattern[] = "/tmp/tessera_io_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        g_SetIORootPath(m_root.c_str());
        g_SetIOPathFile("");
    }

    void TearDown() override {
        // If mkdtemp failed, m_root is empty: opendir and rmdir both fail on it and nothing is
        // removed.
        RemoveTree(m_root);
        g_SetIORootPath(nullptr);
        g_SetIOPathFile("\\");
    }

    std::string OsPath(const std::string& name) const { return m_root + "/" + name; }

    void WriteRaw(const std::string& name, const std::string& bytes) const {
        std::ofstream out(OsPath(name), std::ios::binary);
        out << bytes;
    }

    std::string ReadRaw(const std::string& name) const {
        std::ifstream in(OsPath(name), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool Exists(const std::string& name) const {
        struct stat info;
        return stat(OsPath(name).c_str(), &info) == 0;
    }

    bool IsDirectory(const std::string& name) const {
        struct stat info;
        return stat(OsPath(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    void MakeDir(const std::string& name) const { mkdir(OsPath(name).c_str(), 0777); }

    static void RemoveTree(const std::string& path) {
        DIR* directory = opendir(path.c_str());
        if (directory != nullptr) {
            for (dirent* entry = readdir(directory); entry != nullptr; entry = readdir(directory)) {
                const std::string name = entry->d_name;
                // Following ".." would climb out of the tree and delete its siblings.
                if (name == "." || name == "..") continue;
                const std::string child = path + "/" + name;
                struct stat info;
                // lstat does not follow links, so a link to a directory is unlinked and its target
                // stays untouched.
                if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                    RemoveTree(child);
                } else {
                    unlink(child.c_str());
                }
            }
            closedir(directory);
        }
        // rmdir takes only an empty directory, so the children go first.
        rmdir(path.c_str());
    }

    std::string m_root;
};
