// Stand-in for the platform's parking class, written from what the parking
// test expects of it: a named car with two zero-filled arrays of amounts.
#ifndef VORA_PLATFORM_CAR_H
#define VORA_PLATFORM_CAR_H

#include <stdint.h>
#include <string.h>

#include <string>

typedef uint8_t Amount;

class Car {
public:
    /* pt1 holds `first` entries and pt2 `second`, all zero. */
    Car(const std::string &name, Amount first, Amount second)
        : pt1(new Amount[first]()), pt2(new Amount[second]()), carName(name), size1(first), size2(second)
    {
    }

    /* Copies own their arrays: a copy never shares or frees the original's. */
    Car(const Car &other)
        : pt1(copy_of(other.pt1, other.size1)), pt2(copy_of(other.pt2, other.size2)), carName(other.carName),
          size1(other.size1), size2(other.size2)
    {
    }

    Car &operator=(const Car &other)
    {
        if (this != &other) {
            Amount *new1 = copy_of(other.pt1, other.size1);
            Amount *new2 = copy_of(other.pt2, other.size2);
            delete[] pt1;
            delete[] pt2;
            pt1 = new1;
            pt2 = new2;
            carName = other.carName;
            size1 = other.size1;
            size2 = other.size2;
        }
        return *this;
    }

    ~Car()
    {
        delete[] pt1;
        delete[] pt2;
    }

    Amount *pt1;
    Amount *pt2;
    std::string carName;

private:
    static Amount *copy_of(const Amount *from, Amount size)
    {
        Amount *to = new Amount[size]();
        if (size > 0) memcpy(to, from, size);
        return to;
    }

    Amount size1;
    Amount size2;
};

#endif
