/* Calls a routine that should follow the Win32 calling convention, and
 * measures how far the stack pointer moved between the moment before the
 * arguments were pushed and the return: 0 when the callee removed its own
 * arguments, as it must.
 *
 *   uint32_t host_call_stdcall(const void* routine, const uint32_t* args,
 *                              uint32_t count, int32_t* stack_left);
 *   double host_call_stdcall_f64(same)       the result is left in st(0)
 */
    .text
    .globl _host_call_stdcall
    .globl _host_call_stdcall_f64
    .def _host_call_stdcall; .scl 2; .type 32; .endef
    .def _host_call_stdcall_f64; .scl 2; .type 32; .endef
_host_call_stdcall:
_host_call_stdcall_f64:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi         /* args */
    movl 16(%ebp), %ecx         /* count */
    movl %esp, %ebx             /* stack pointer before the pushes */
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx             /* bytes the callee left on the stack */
    negl %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    movl %ebx, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
