// SPDX-License-Identifier: MIT
// The least a program can do for plughost's JPEG to JPEG: libjpeg decodes the file row by row
// into BGRA and encodes each row again at quality 90, 4:2:0, with the fast transform plughost's
// encoder uses; no filter, no metadata, no temporary file. scripts/bench-host.sh times its start
// and its processor time beside plughost's.
//
// Usage: jpeg_minimal INPUT.jpg OUTPUT.jpg
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: jpeg_minimal INPUT.jpg OUTPUT.jpg\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    FILE* out = fopen(argv[2], "wb");
    if (in == NULL || out == NULL) {
        fprintf(stderr, "jpeg_minimal: cannot open the files\n");
        return 1;
    }
    struct jpeg_error_mgr decode_error;
    struct jpeg_error_mgr encode_error;
    struct jpeg_decompress_struct decoder;
    struct jpeg_compress_struct encoder;
    decoder.err = jpeg_std_error(&decode_error);
    encoder.err = jpeg_std_error(&encode_error);
    jpeg_create_decompress(&decoder);
    jpeg_create_compress(&encoder);
    jpeg_stdio_src(&decoder, in);
    jpeg_read_header(&decoder, TRUE);
    decoder.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&decoder);

    jpeg_stdio_dest(&encoder, out);
    encoder.image_width = decoder.output_width;
    encoder.image_height = decoder.output_height;
    encoder.input_components = 4;
    encoder.in_color_space = JCS_EXT_BGRA;
    jpeg_set_defaults(&encoder);
    jpeg_set_quality(&encoder, 90, TRUE);
    encoder.dct_method = JDCT_IFAST;
    encoder.comp_info[0].h_samp_factor = 2;
    encoder.comp_info[0].v_samp_factor = 2;
    jpeg_start_compress(&encoder, TRUE);

    JSAMPROW row = malloc((size_t)decoder.output_width * 4);
    while (decoder.output_scanline < decoder.output_height) {
        jpeg_read_scanlines(&decoder, &row, 1);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    free(row);
    jpeg_finish_decompress(&decoder);
    jpeg_finish_compress(&encoder);
    jpeg_destroy_decompress(&decoder);
    jpeg_destroy_compress(&encoder);
    fclose(in);
    return fclose(out) == 0 ? 0 : 1;
}
