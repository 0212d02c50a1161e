/*
 * Carried-image table: the begin words of the nine kinds, then their end words, in the same order.
 * The payload defines __BEGIN_<KIND>_IMAGE__ / __END_<KIND>_IMAGE__ around each blob it carries;
 * the references are weak, so a kind that is not carried reads 0 in both words.
 */
    .syntax unified
    .section .rodata.fwimages, "a"
    .balign 4

    .macro image_word name, label
    .weak   \label
    .global \name
\name:
    .word   \label
    .endm

    image_word begin_bst_image, __BEGIN_BST_IMAGE__
    image_word begin_bld_image, __BEGIN_BLD_IMAGE__
    image_word begin_pba_image, __BEGIN_PBA_IMAGE__
    image_word begin_sys_image, __BEGIN_SYS_IMAGE__
    image_word begin_rom_image, __BEGIN_ROM_IMAGE__
    image_word begin_dsp_image, __BEGIN_DSP_IMAGE__
    image_word begin_lnx_image, __BEGIN_LNX_IMAGE__
    image_word begin_dtb_image, __BEGIN_DTB_IMAGE__
    image_word begin_rfs_image, __BEGIN_RFS_IMAGE__
    image_word end_bst_image, __END_BST_IMAGE__
    image_word end_bld_image, __END_BLD_IMAGE__
    image_word end_pba_image, __END_PBA_IMAGE__
    image_word end_sys_image, __END_SYS_IMAGE__
    image_word end_rom_image, __END_ROM_IMAGE__
    image_word end_dsp_image, __END_DSP_IMAGE__
    image_word end_lnx_image, __END_LNX_IMAGE__
    image_word end_dtb_image, __END_DTB_IMAGE__
    image_word end_rfs_image, __END_RFS_IMAGE__
