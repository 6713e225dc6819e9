/*
 * Builds a horizontal box with a picture at each end and between them a one-pixel column that is
 * rescaled whenever GTK allocates it a new width. The children are packed from the end, so they
 * are added right to left.
 */
#include "app/banner.h"

#include <string>

#include "foundation/resource_folder.h"

namespace gtk {
namespace {

GtkWidget* pictureFromResources(const char* name) {
  const std::string path = ResourceFolder::instance().filePath(name);
  return gtk_image_new_from_file(path.c_str());
}

// Only a still picture gives a column; a missing picture shows GTK's
// broken-image icon, which is not stretched.
GtkWidget* firstColumnOf(GtkWidget* image) {
  if (!image || gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_PIXBUF) return nullptr;
  GdkPixbuf* picture = gtk_image_get_pixbuf(GTK_IMAGE(image));
  const int height = gdk_pixbuf_get_height(picture);
  GdkPixbuf* view = gdk_pixbuf_new_subpixbuf(picture, 0, 0, 1, height);
  // The sub-pixbuf shares the picture's pixels and keeps the picture alive; the copy has pixels of
  // its own, so the view can be released at once.
  GdkPixbuf* column = gdk_pixbuf_copy(view);
  g_object_unref(view);
  GtkWidget* result = gtk_image_new_from_pixbuf(column);
  g_object_unref(column);
  // The fixed request of one pixel lets the window shrink again. Without it the image would ask
  // for the width it was last scaled to.
  gtk_widget_set_size_request(result, 1, height);
  return result;
}

void onColumnAllocated(GtkWidget* widget, GtkAllocation* allocation, gpointer) {
  GdkPixbuf* picture = gtk_image_get_pixbuf(GTK_IMAGE(widget));
  // Setting a picture can queue another allocation, so one that already has the right width must
  // be left alone or this handler could keep triggering itself.
  if (!picture || allocation->width <= 0 || gdk_pixbuf_get_width(picture) == allocation->width) return;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, allocation->width, gdk_pixbuf_get_height(picture),
                                              GDK_INTERP_NEAREST);
  if (!scaled) return;
  gtk_image_set_from_pixbuf(GTK_IMAGE(widget), scaled);
  g_object_unref(scaled);
}

}  // namespace

GtkWidget* makeBanner(const char* leftPicture, const char* rightPicture) {
  GtkWidget* banner = gtk_hbox_new(FALSE, 0);
  GtkWidget* left = leftPicture ? pictureFromResources(leftPicture) : nullptr;
  GtkWidget* right = rightPicture ? pictureFromResources(rightPicture) : nullptr;
  GtkWidget* column = firstColumnOf(left ? left : right);

  if (right) gtk_box_pack_end(GTK_BOX(banner), right, FALSE, FALSE, 0);
  if (column) {
    gtk_box_pack_end(GTK_BOX(banner), column, TRUE, TRUE, 0);
    g_signal_connect(column, "size-allocate", G_CALLBACK(onColumnAllocated), nullptr);
  }
  if (left) gtk_box_pack_end(GTK_BOX(banner), left, FALSE, FALSE, 0);
  return banner;
}

}  // namespace gtk
