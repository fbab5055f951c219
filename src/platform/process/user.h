// The process's user as the system's user database knows it.
#pragma once
#include <string>

// The home folder of the real user's entry in the password database, when it is an absolute
// path; "" otherwise.
std::string user_home_folder();
