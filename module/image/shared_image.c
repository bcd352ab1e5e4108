/* The shared image is the whole module archive linked in; this unit only
   gives the linker a translation unit of the image's own. */
typedef int nuvkestr_image_unit;
