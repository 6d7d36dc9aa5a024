#include "user_data_center.h"

UserDataCenter* UserDataCenter::instance() {
    // A function-local static is built exactly once, even when threads race here.
    static UserDataCenter center;
    return &center;
}
