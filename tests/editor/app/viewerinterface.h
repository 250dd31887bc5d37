#pragma once

#include <QtPlugin>

// What a viewer plugin gives the editor.
class ViewerInterface
{
public:
    virtual ~ViewerInterface() = default;
    virtual QString name() const = 0;
};

#define ViewerInterface_iid "org.example.Editor.ViewerInterface/1.0"
Q_DECLARE_INTERFACE(ViewerInterface, ViewerInterface_iid)
