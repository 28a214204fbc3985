#include "ui/published_binding.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "base/published.h"

namespace tessaranth::ui {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(PublishedBindingTest, RunsNowAndOnEachChangeUntilTheReceiverDies) {
  Published<int> published(1);
  std::vector<int> seen;
  auto receiver = std::make_unique<QObject>();
  bind(published, receiver.get(), [&](int value) { seen.push_back(value); });
  EXPECT_EQ(seen, std::vector<int>{1});

  published.set(2);
  published.set(2);  // equal: no change
  published.set(3);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

  receiver.reset();
  published.set(4);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

// A widget receiver and a value type from namespace std: argument-dependent lookup also finds
// std::bind there, which once won the call and bound nothing.
TEST(PublishedBindingTest, AWidgetObservesAListOfStrings) {
  Published<std::vector<std::string>> published;
  std::vector<std::size_t> sizes;
  QWidget widget;
  bind(published, &widget, [&](const std::vector<std::string>& list) {
    sizes.push_back(list.size());
  });
  published.set({"a"});
  published.set({"a", "b"});
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(PublishedBindingTest, BurstOfChangesGivesOneRepaint) {
  Published<int> published(0);
  QWidget widget;
  widget.resize(40, 40);
  widget.show();
  QCoreApplication::processEvents();
  PaintCounter counter;
  widget.installEventFilter(&counter);
  bind(published, &widget, [&](int) { widget.update(); });
  QCoreApplication::processEvents();
  counter.paints = 0;

  for (int i = 1; i <= 20; ++i) published.set(i);
  QCoreApplication::processEvents();

  EXPECT_EQ(counter.paints, 1);
}

}  // namespace
}  // namespace tessaranth::ui
