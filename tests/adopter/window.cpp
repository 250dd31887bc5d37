#include "window.h"

// The form lies in forms/, away from this file.
#include "ui_window.h"

Window::Window(QWidget *parent) : QWidget(parent), m_form(new Ui::Window)
{
    m_form->setupUi(this);
}

Window::~Window() = default;

QString Window::title() const
{
    return m_form->title->text();
}
