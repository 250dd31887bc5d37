#pragma once

// A plain class now; the tests give it the meta-object marker.
class Later
{
public:
    int value() const;
};
