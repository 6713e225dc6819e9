/*
 * Flattens live GTK widget trees into lists and searches those for windows, widgets and the texts
 * they show. The single-widget searches go through allWidgets(), which puts a parent before its
 * children, so the first match in depth-first order wins. A null root gives an empty list and
 * hence a null result, which lets one lookup feed the next. The returned pointers carry no
 * reference of their own: they hold only while the widget lives, so look a widget up again after
 * the interface has changed.
 */
#include "support/gui/widgets.h"

#include <gdk/gdkkeysyms.h>

#include <map>

#include "app/resizable_label.h"

namespace guitest {
namespace {

void collect(GtkWidget* widget, std::vector<GtkWidget*>& out);

// GTK's callback passes one untyped pointer, so the output vector travels through it and the
// recursion goes on in collect().
void collectChild(GtkWidget* child, gpointer out) { collect(child, *static_cast<std::vector<GtkWidget*>*>(out)); }

void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
  out.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), collectChild, &out);
  // A submenu is no child of its item, yet the user reaches it through the item.
  if (GTK_IS_MENU_ITEM(widget)) {
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) collect(submenu, out);
  }
}

// Drops the "_" and keeps the character after it: "_Save" gives "Save" and "a__b" gives "a_b". A
// "_" at the very end has nothing to mark and stays.
std::string withoutMnemonic(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i + 1 < text.size()) ++i;
    result += text[i];
  }
  return result;
}

bool sameLabel(const std::string& shown, const std::string& wanted) {
  // Each comparison covers a case of its own: the text exactly as written; shown "my__file"
  // against wanted "my_file", which stripping both would miss; and shown "O_pen" against wanted
  // "_Open", which differ only in the mnemonic's place.
  return shown == wanted || withoutMnemonic(shown) == wanted || withoutMnemonic(shown) == withoutMnemonic(wanted);
}

// The button or menu item a label belongs to, when there is one below root.
GtkWidget* activatableOwner(GtkWidget* label, GtkWidget* root) {
  // Climbs to the nearest button or menu item but stops at root, which is tested separately below,
  // so a search started on a button can return that button and nothing above root is returned.
  for (GtkWidget* widget = label; widget && widget != root; widget = gtk_widget_get_parent(widget)) {
    if (GTK_IS_BUTTON(widget) || GTK_IS_MENU_ITEM(widget)) return widget;
  }
  if (root && (GTK_IS_BUTTON(root) || GTK_IS_MENU_ITEM(root))) return root;
  return label;
}

}  // namespace

std::vector<GtkWindow*> visibleWindows() {
  std::vector<GtkWindow*> result;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_window_type(window) != GTK_WINDOW_POPUP) {
      result.push_back(window);
    }
  }
  // Frees the list alone; the windows belong to GTK.
  g_list_free(windows);
  return result;
}

GtkWindow* findWindow(const std::string& title) {
  // The list starts with the newest window.
  for (GtkWindow* window : visibleWindows()) {
    // A window counts as visible once it has been shown, but it is mapped only later; requiring
    // both keeps a test from acting on a window that is not up yet.
    if (titleOf(window) == title && gtk_widget_get_mapped(GTK_WIDGET(window))) return window;
  }
  return nullptr;
}

std::vector<GtkWidget*> allWidgets(GtkWidget* root) {
  std::vector<GtkWidget*> out;
  if (root) collect(root, out);
  return out;
}

GtkWidget* findByLabel(GtkWidget* root, const std::string& text) {
  for (GtkWidget* widget : allWidgets(root)) {
    // The label property keeps markup and "_", while the text has neither. For "<b>_Size</b>" only
    // the second comparison finds "Size".
    if (GTK_IS_LABEL(widget) && (sameLabel(gtk_label_get_label(GTK_LABEL(widget)), text) ||
                                 sameLabel(gtk_label_get_text(GTK_LABEL(widget)), text))) {
      return activatableOwner(widget, root);
    }
  }
  return nullptr;
}

GtkWidget* findField(GtkWidget* root, const std::string& caption) {
  GtkWidget* label = findByLabel(root, caption);
  // A caption inside a button makes findByLabel() return the button, which has no mnemonic target
  // to follow, so the result is null.
  return label && GTK_IS_LABEL(label) ? gtk_label_get_mnemonic_widget(GTK_LABEL(label)) : nullptr;
}

GtkWidget* findByStock(GtkWidget* root, const std::string& stockId) {
  for (GtkWidget* widget : allWidgets(root)) {
    // A tool button is not a GtkButton but contains one, so it needs its own branch, and it is met
    // before its inner button.
    if (GTK_IS_TOOL_BUTTON(widget)) {
      const gchar* stock = gtk_tool_button_get_stock_id(GTK_TOOL_BUTTON(widget));
      if (stock && stockId == stock) return widget;
    } else if (GTK_IS_BUTTON(widget)) {
      const gchar* label = gtk_button_get_label(GTK_BUTTON(widget));
      // With use-stock set, the label property holds the stock id rather than the shown text.
      // Without that check a button merely labelled "gtk-yes" would match.
      if (gtk_button_get_use_stock(GTK_BUTTON(widget)) && label && stockId == label) return widget;
    } else if (GTK_IS_IMAGE_MENU_ITEM(widget)) {
      const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      if (gtk_image_menu_item_get_use_stock(GTK_IMAGE_MENU_ITEM(widget)) && label && stockId == label) return widget;
    } else if (GTK_IS_IMAGE(widget) && gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_STOCK) {
      gchar* stock = nullptr;
      gtk_image_get_stock(GTK_IMAGE(widget), &stock, nullptr);
      if (stock && stockId == stock) return widget;
    }
  }
  return nullptr;
}

GtkWidget* findByType(GtkWidget* root, GType type, int index) {
  for (GtkWidget* widget : allWidgets(root)) {
    // The index drops only on a widget of the type, since && skips the decrement otherwise. With
    // index 1 the first match lowers it to 0 and the second is returned. Derived types count as
    // matches.
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && index-- == 0) return widget;
  }
  return nullptr;
}

// Takes the first menu bar and tries each title that matches. A title without a submenu, or whose
// submenu lacks the item, does not end the search, so a later menu of the same name is tried too.
GtkWidget* findMenuItem(GtkWindow* window, const std::string& menu, const std::string& item) {
  GtkWidget* bar = findByType(GTK_WIDGET(window), GTK_TYPE_MENU_BAR);
  if (!bar) return nullptr;
  GList* titles = gtk_container_get_children(GTK_CONTAINER(bar));
  GtkWidget* result = nullptr;
  for (GList* title = titles; title && !result; title = title->next) {
    // The shown text and the label property differ for a stock title, so either the visible name
    // or the stock id selects the menu.
    if (!sameLabel(textOf(GTK_WIDGET(title->data)), menu) &&
        !sameLabel(gtk_menu_item_get_label(GTK_MENU_ITEM(title->data)), menu)) {
      continue;
    }
    GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(title->data));
    result = findByStock(submenu, item);
    if (!result) result = findByLabel(submenu, item);
  }
  g_list_free(titles);
  return result;
}

std::string textOf(GtkWidget* widget) {
  if (!widget) return std::string();
  // Tested before the general cases so that the text comes from the label the widget itself names
  // as its inner one. The last resort below takes the first label at any depth, as for a stock
  // button that wraps icon and label in a box.
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, gtk::resizableLabelGetType())) {
    return gtk_label_get_text(gtk::resizableLabelInner(widget));
  }
  if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
  if (GTK_IS_BIN(widget)) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (child && GTK_IS_LABEL(child)) return gtk_label_get_text(GTK_LABEL(child));
  }
  for (GtkWidget* inner : allWidgets(widget)) {
    if (inner != widget && GTK_IS_LABEL(inner)) return gtk_label_get_text(GTK_LABEL(inner));
  }
  return std::string();
}

std::string messageText(GtkWindow* box) {
  for (GtkWidget* widget : allWidgets(GTK_WIDGET(box))) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, gtk::resizableLabelGetType())) return textOf(widget);
  }
  // Tells a window without a resizable label apart from a message that is empty.
  return "(no message)";
}

std::vector<std::string> textsBelow(GtkWidget* root) {
  std::vector<std::string> texts;
  for (GtkWidget* widget : allWidgets(root)) {
    if (GTK_IS_LABEL(widget)) texts.push_back(gtk_label_get_text(GTK_LABEL(widget)));
  }
  return texts;
}

// GTK's test includes the parents, so a widget in an insensitive container is insensitive too.
// Null counts as insensitive.
bool isSensitive(GtkWidget* widget) { return widget && gtk_widget_is_sensitive(widget); }

std::string titleOf(GtkWindow* window) {
  const gchar* title = window ? gtk_window_get_title(window) : nullptr;
  return title ? title : "";
}

std::vector<std::vector<std::string>> modelRows(GtkTreeView* view) {
  std::vector<std::vector<std::string>> rows;
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  if (!model) return rows;
  const int columns = gtk_tree_model_get_n_columns(model);
  GtkTreeIter iter;
  // Steps through the top level only; rows nested below another row are not read.
  for (gboolean valid = gtk_tree_model_get_iter_first(model, &iter); valid;
       valid = gtk_tree_model_iter_next(model, &iter)) {
    std::vector<std::string> row;
    for (int column = 0; column < columns; ++column) {
      GValue value = G_VALUE_INIT;
      gtk_tree_model_get_value(model, &iter, column, &value);
      GValue text = G_VALUE_INIT;
      g_value_init(&text, G_TYPE_STRING);
      if (g_value_type_transformable(G_VALUE_TYPE(&value), G_TYPE_STRING) && g_value_transform(&value, &text)) {
        const gchar* shown = g_value_get_string(&text);
        row.push_back(shown ? shown : "");
      } else {
        // A column with no text form, such as a picture, still adds an empty string, so a position
        // in the row stays the model's column number.
        row.push_back(std::string());
      }
      g_value_unset(&text);
      g_value_unset(&value);
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> menuItemLabels(GtkWidget* menuShell) {
  std::vector<std::string> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menuShell));
  for (GList* child = children; child; child = child->next) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) continue;
    const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(child->data));
    labels.push_back(label ? label : "");
  }
  g_list_free(children);
  return labels;
}

std::vector<GtkWidget*> menuItemLabelWidgets(GtkWidget* menuShell) {
  std::vector<GtkWidget*> labels;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menuShell));
  for (GList* child = children; child; child = child->next) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(child->data));
    // An item without a direct label child, such as a separator, is left out, so positions here
    // need not match those of menuItemLabels().
    if (label && GTK_IS_LABEL(label)) labels.push_back(label);
  }
  g_list_free(children);
  return labels;
}

std::vector<std::string> mnemonicClashes(const std::vector<GtkWidget*>& labels) {
  std::map<guint, std::string> keys;
  std::vector<std::string> clashes;
  for (GtkWidget* label : labels) {
    const guint key = gdk_keyval_to_lower(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)));
    // Labels without a mnemonic all share this value and would otherwise clash with one another.
    if (key == GDK_VoidSymbol) continue;
    const std::string text = gtk_label_get_label(GTK_LABEL(label));
    // An existing key keeps its first label, so each later one is paired with that. "_Open",
    // "_Save", "S_ort" gives "_Open / S_ort".
    const auto [known, added] = keys.emplace(key, text);
    if (!added) clashes.push_back(known->second + " / " + text);
  }
  return clashes;
}

}  // namespace guitest
