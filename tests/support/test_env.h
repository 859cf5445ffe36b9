#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace velloria::test {

// A private HOME, XDG folders and temporary folder for one test process, so tests never
// touch the real collection, settings, keyring or desktop. Made by the shared test main
// (or by install_test_environment() in a test with its own main) and removed at exit.
struct TestEnvironment {
    QString root;
    QString home;
    QString config;
    QString data;
    QString cache;
    QString state;
    QString runtime;
    QString tmp;
};

const TestEnvironment& install_test_environment();
const TestEnvironment& test_env();

// Paths the build hands to every test through its environment.
QString build_root();  // the CMake binary folder
QString dev_root();    // the development layout: velloria executable and shipped data
QString source_root(); // the source tree

// A fresh folder inside the test's private root.
QString make_temp_dir(const QString& prefix);

// The environment a child process of a test should get: the test's own, minus any display
// or bus of the user's session.
QProcessEnvironment child_environment();

// child_environment() with a HOME, XDG folders and temporary folder of its own (a fresh folder
// named after `name`), for a child that must not share the test's settings or runtime folder.
QProcessEnvironment private_child_environment(const QString& name);

} // namespace velloria::test
