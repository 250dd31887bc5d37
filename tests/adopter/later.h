#pragma once

// A plain class now; the tests give it the meta-object marker, and take it
// away again.
class Later
{
public:
    int value() const;
};
