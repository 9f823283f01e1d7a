/* Calls a routine that should follow the Win32 calling convention, and
 * measures how far the stack pointer moved between the moment before the
 * arguments were pushed and the return: 0 when the callee removed its own
 * arguments, as it must.
 *
 *   uint32_t host_call_stdcall(const void* routine, const uint32_t* args,
 *                              uint32_t count, int32_t* stack_left);
 *   double host_call_stdcall_f64(same)       the result is left in st(0)
 *
 * Each call is also a recovery point: when the routine faults, the host's
 * exception filter resumes at host_call_recover, which returns from the
 * innermost call in progress as if the routine had returned 0.
 */
    .data
    .globl _host_guard_esp
    .globl _host_guard_ebp
_host_guard_esp: .long 0        /* the innermost call's stack pointer, 0 outside */
_host_guard_ebp: .long 0

    .text
    .globl _host_call_stdcall
    .globl _host_call_stdcall_f64
    .globl _host_call_recover
    .def _host_call_stdcall; .scl 2; .type 32; .endef
    .def _host_call_stdcall_f64; .scl 2; .type 32; .endef
    .def _host_call_recover; .scl 2; .type 32; .endef
_host_call_stdcall:
_host_call_stdcall_f64:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %fs:0                 /* the exception handler chain */
    pushl _host_guard_esp       /* the enclosing call's recovery point */
    pushl _host_guard_ebp
    movl %esp, _host_guard_esp
    movl %ebp, _host_guard_ebp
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
3:  popl _host_guard_ebp
    popl _host_guard_esp
    addl $4, %esp               /* the handler chain is as it was */
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

_host_call_recover:
    movl _host_guard_esp, %esp
    movl _host_guard_ebp, %ebp
    movl 8(%esp), %eax          /* drop any handler the routine left behind */
    movl %eax, %fs:0
    fninit                      /* and whatever it left on the x87 stack */
    movl 20(%ebp), %edx
    movl $0, (%edx)
    xorl %eax, %eax
    jmp 3b
