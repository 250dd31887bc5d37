#include <QObject>

// A class declared in its .cpp, which includes its own moc file.
class Inside : public QObject
{
    Q_OBJECT

signals:
    void said(int value);

public:
    int say()
    {
        int heard = 0;
        connect(this, &Inside::said, [&heard](int value) { heard = value; });
        emit said(5);
        return heard;
    }
};

int insideValue()
{
    return Inside().say();
}

#include "inside.moc"
