// The built program copied into a fresh folder that every user may enter, for runs as another
// user: the build tree may lie where that user cannot reach it (a checkout in root's home).
#pragma once
#include <string>

// Path of the copy, made on the first call and removed when the test process ends; empty when
// it could not be made.
const std::string& binary_for_other_users();
