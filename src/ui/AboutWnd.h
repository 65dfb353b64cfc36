#pragma once
// The About dialog: name, maker, build version, and a rotating figure once "vrk" is typed.
#include <QDialog>
#include <QPoint>
#include <array>
#include <cstdint>

class QLineEdit;

struct FigureVertex {
    int16_t X, Y, Z;
};
struct FigureEdge {
    uint8_t First, Second;
};
struct TurnedVertex {
    float X, Y, Z;
};

constexpr int FigureVertexCount = 164;
constexpr int FigureEdgeCount = 480;
extern const std::array<FigureVertex, FigureVertexCount> FigureVertices;
extern const std::array<FigureEdge, FigureEdgeCount> FigureEdges;

// Turns (y, z) by A, then (x, z) by B, then (x, y) by C, in single precision between steps.
TurnedVertex TransformVertex(float x, float y, float z, float A, float B, float C);
// The point in the 180 x 180 figure box; (90, 90) is its centre.
QPoint ProjectVertex(const TurnedVertex& v);

class CAboutWnd : public QDialog {
    Q_OBJECT
public:
    // The figure box in the dialog's client pixels, from (30, 110) to (210, 290).
    static constexpr int BoxLeft = 30, BoxTop = 110, BoxRight = 210, BoxBottom = 290;

    explicit CAboutWnd(QWidget* parent = nullptr);

    // Sets the version line and clears the code state.
    bool OnInitDialog();
    // One typed character: the last three decide whether the figure starts.
    void OnChar(QChar character);

    QLineEdit* VersionEdit = nullptr;
    char16_t LastKeys[4] = {0, 0, 0, 0};
    int FigureOn = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
};
