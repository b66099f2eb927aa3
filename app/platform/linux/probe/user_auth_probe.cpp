// Checks one password through PAM for the tests, which run it under a PAM of
// their own: the user as the argument, the password on standard input;
// prints "accepted" or "refused".
#include <iostream>
#include <iterator>
#include <string>

#include "platform/user_auth.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string password{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::cout << (tovel::platform::check_user_password(argv[1], password) ? "accepted" : "refused") << std::flush;
    return 0;
}
